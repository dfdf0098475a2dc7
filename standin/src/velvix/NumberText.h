// How the server writes a number into a text: as people write it, in plain decimals (20, 37800,
// 1.08515), never in exponent form, with as few digits as read back as the same number.
#pragma once

#include <string>

namespace sim::velvix
{

std::string numberText(double v);

}  // namespace sim::velvix
