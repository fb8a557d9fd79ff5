// The measured materials, transcribed from materials.csv beside this file
// (a test reads that file back and compares). Reduced scattering sigma_s'
// and absorption sigma_a in mm^-1 for red, green and blue, as published:
// [2001] H. W. Jensen, S. R. Marschner, M. Levoy, P. Hanrahan, "A Practical
// Model for Subsurface Light Transport", SIGGRAPH 2001 (table of measured
// parameters).
// [2006] S. G. Narasimhan, M. Gupta, C. Donner, R. Ramamoorthi, S. K. Nayar,
// H. W. Jensen, "Acquiring Scattering Properties of Participating Media by
// Dilution", SIGGRAPH 2006 (as reduced scattering and absorption).
#include "material/materials_table.h"

namespace {

// clang-format off
const MeasuredMaterial kMaterials[] = {
    {"apple",                  {2.29, 2.39, 1.97}, {0.0030, 0.0034, 0.046}, 2001},
    {"chicken1",               {0.15, 0.21, 0.38}, {0.015, 0.077, 0.19}, 2001},
    {"chicken2",               {0.19, 0.25, 0.32}, {0.018, 0.088, 0.20}, 2001},
    {"cream",                  {7.38, 5.47, 3.15}, {0.0002, 0.0028, 0.0163}, 2001},
    {"ketchup",                {0.18, 0.07, 0.03}, {0.061, 0.97, 1.45}, 2001},
    {"marble",                 {2.19, 2.62, 3.00}, {0.0021, 0.0041, 0.0071}, 2001},
    {"potato",                 {0.68, 0.70, 0.55}, {0.0024, 0.0090, 0.12}, 2001},
    {"skimmilk",               {0.70, 1.22, 1.90}, {0.0014, 0.0025, 0.0142}, 2001},
    {"skin1",                  {0.74, 0.88, 1.01}, {0.032, 0.17, 0.48}, 2001},
    {"skin2",                  {1.09, 1.59, 1.79}, {0.013, 0.070, 0.145}, 2001},
    {"spectralon",             {11.6, 20.4, 14.9}, {0.00, 0.00, 0.00}, 2001},
    {"wholemilk",              {2.55, 3.21, 3.77}, {0.0011, 0.0024, 0.014}, 2001},
    {"lowfat-milk",            {0.89187, 1.5136, 2.532}, {0.002875, 0.00575, 0.0115}, 2006},
    {"reduced-milk",           {2.4858, 3.1669, 4.5214}, {0.0025556, 0.0051111, 0.012778}, 2006},
    {"regular-milk",           {4.5513, 5.8294, 7.136}, {0.0015333, 0.0046, 0.019933}, 2006},
    {"espresso",               {0.72378, 0.84557, 1.0247}, {4.7984, 6.5751, 8.8493}, 2006},
    {"mint-mocha-coffee",      {0.31602, 0.38538, 0.48131}, {3.772, 5.8228, 7.82}, 2006},
    {"lowfat-soy-milk",        {0.30576, 0.34233, 0.61664}, {0.0014375, 0.0071875, 0.035937}, 2006},
    {"regular-soy-milk",       {0.59223, 0.73866, 1.4693}, {0.0019167, 0.0095833, 0.065167}, 2006},
    {"lowfat-chocolate-milk",  {0.64925, 0.83916, 1.1057}, {0.0115, 0.0368, 0.1564}, 2006},
    {"regular-chocolate-milk", {1.4585, 2.1289, 2.9527}, {0.010063, 0.043125, 0.14375}, 2006},
    {"white-grapefruit-juice", {0.22826, 0.23998, 0.32748}, {0.0138, 0.018831, 0.056781}, 2006},
    {"cappuccino-powder",      {1.8436, 2.5851, 2.1662}, {35.844, 49.547, 61.084}, 2006},
    {"salt-powder",            {0.027333, 0.032451, 0.031979}, {0.28415, 0.3257, 0.34148}, 2006},
    {"suisse-mocha-powder",    {2.7979, 3.5452, 4.3365}, {17.502, 27.004, 35.433}, 2006},
    {"lemon-tea-powder",       {0.040224, 0.045264, 0.051081}, {2.4288, 4.5757, 7.2127}, 2006},
};
// clang-format on

}  // namespace

std::span<const MeasuredMaterial> measuredMaterials() { return std::span<const MeasuredMaterial>(kMaterials); }

const MeasuredMaterial* findMaterial(std::string_view name) {
    for (const MeasuredMaterial& m : kMaterials) {
        if (name == m.name) return &m;
    }
    return nullptr;
}
