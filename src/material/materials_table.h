// Named measured media: the published coefficients of translucent materials.
#pragma once

#include <span>
#include <string_view>

struct MeasuredMaterial {
    const char* name;
    double sigma_s_prime[3];  // reduced scattering, mm^-1: red, green, blue
    double sigma_a[3];        // absorption, mm^-1
    int year;                 // the source: 2001 or 2006 (materials_table.cpp)
};

// In the order of the published tables.
std::span<const MeasuredMaterial> measuredMaterials();

// The material of that exact name, or null.
const MeasuredMaterial* findMaterial(std::string_view name);
