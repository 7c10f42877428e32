#pragma once
// The shapes (k,m,n) searched by each Resta type.
#include <array>
#include <cstdint>

#include "core/workqueue.h"

namespace isopow {

using RestaShape = IdentityShape;

inline constexpr int RestaTypeCount = 30;

inline constexpr std::array<RestaShape, RestaTypeCount> RestaTypeTable = {{
    {6, 1, 7},   {8, 1, 10},  {6, 2, 4},   {6, 1, 6},   {8, 2, 8},   {8, 3, 7},   {6, 2, 5},   {8, 1, 9},
    {8, 2, 7},   {10, 1, 14}, {8, 3, 6},   {10, 2, 13}, {10, 3, 13}, {10, 4, 12}, {10, 5, 13}, {10, 1, 13},
    {10, 2, 12}, {10, 3, 12}, {10, 4, 11}, {10, 5, 12}, {6, 2, 3},   {10, 2, 11}, {10, 3, 11}, {8, 1, 8},
    {8, 1, 7},   {8, 3, 5},   {10, 1, 12}, {10, 4, 10}, {10, 5, 8},  {10, 5, 9},
}};

// The shape of a Resta type; (0,0,0) for a number outside the table.
inline constexpr RestaShape RestaShapeOf(int32_t type) {
    return type >= 0 && type < RestaTypeCount ? RestaTypeTable[static_cast<size_t>(type)] : RestaShape{0, 0, 0};
}

}  // namespace isopow
