// Numbers in the server's texts. The shortest fixed-point text that reads back as the double: the
// "%g" family switches to exponents (2e+01 for 20) as soon as they are shorter.
#include "NumberText.h"

#include <charconv>

namespace sim::velvix
{

std::string numberText(double v)
{
    if (v == 0.0)
        return "0";  // not "-0"
    char text[400];  // the longest double in fixed form has 309 integer digits
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed);
    return std::string(text, written.ptr);
}

}  // namespace sim::velvix
