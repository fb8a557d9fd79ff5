// The media the models' tests share: the scene's own (g about 0.55);
// ketchup (its blue absorbs far more than it scatters); marble at a small
// scale (optically thick); spectralon (no absorption: sigma_tr = 0).
#pragma once

#include "material/material.h"
#include "scalar/scene.h"

#include <string>
#include <vector>

namespace model_test {

struct Case {
    std::string name;
    Medium medium;
};

inline std::vector<Case> cases() {
    std::vector<Case> all{{"scene's own", defaultMedium}};
    all.push_back({"ketchup", mediumOf(*findMaterial("ketchup"), kDefaultScale)});
    all.push_back({"marble at scale 0.25", mediumOf(*findMaterial("marble"), 0.25)});
    all.push_back({"spectralon", mediumOf(*findMaterial("spectralon"), kDefaultScale)});
    return all;
}

}  // namespace model_test
