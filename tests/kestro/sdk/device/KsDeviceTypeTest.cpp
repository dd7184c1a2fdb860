/*
 * Checks the device type table: each model's numbers, read from its array or single constant,
 * match the listed ones; no number belongs to two models; and KsDeviceType is 16 bits wide.
 */
#include "device/KsDeviceType.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace KestroDevice;

// Every number of the model table, once, under the model it stands for.
TEST(KsDeviceTypeTest, NumbersOfEachModel)
{
    const std::map<std::string, std::vector<uint16_t>> models = {
        {"Fenwo", {KsFenwoDeviceTypes.begin(), KsFenwoDeviceTypes.end()}},
        {"Zarn", {KsZarnDeviceTypes.begin(), KsZarnDeviceTypes.end()}},
        {"Cirra", {eCirra}},
        {"OrvoModbus", {KsOrvoModbusDeviceTypes.begin(), KsOrvoModbusDeviceTypes.end()}},
        {"Belunex", {eBelunex}},
        {"WyssaDiscrete", {eWyssaDiscrete}},
        {"Verot", {eVerot}},
        {"Hadrel", {eHadrel}},
        {"Tryvo", {eTryvo}},
        {"KestroEngineDemo", {eKestroEngineDemo}},
    };
    const std::map<std::string, std::vector<uint16_t>> expected = {
        {"Fenwo", {2, 4, 5, 6, 16}}, {"Zarn", {7, 9, 14, 20}}, {"Cirra", {8}},    {"OrvoModbus", {10, 11}},
        {"Belunex", {13}},           {"WyssaDiscrete", {15}},  {"Verot", {17}},   {"Hadrel", {18}},
        {"Tryvo", {19}},             {"KestroEngineDemo", {21}},
    };
    // One map comparison checks the names, the numbers and the order inside each array together.
    EXPECT_EQ(models, expected);

    std::map<uint16_t, int> uses;
    for (const auto& [model, numbers] : models) {
        for (uint16_t number : numbers) {
            // Counts each number across all models; a count above 1 means two models claim the
            // same number.
            ++uses[number];
        }
    }
    for (const auto& [number, count] : uses) {
        EXPECT_EQ(count, 1) << number;
    }
    // A 16-bit code wherever device types travel.
    static_assert(sizeof(KsDeviceType) == sizeof(uint16_t));
}
