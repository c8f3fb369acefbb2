#include "Utf8.h"

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct LeadRule {
    size_t length;          // bytes of the whole sequence; 0 for a byte that cannot start one
    unsigned char low;      // range allowed for the second byte, which excludes overlong forms,
    unsigned char high;     // surrogates and code points above U+10FFFF
};

LeadRule RuleFor(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return {2, 0x80, 0xBF};
    if (lead == 0xE0)
        return {3, 0xA0, 0xBF};
    if (lead == 0xED)
        return {3, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF)
        return {3, 0x80, 0xBF};
    if (lead == 0xF0)
        return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3)
        return {4, 0x80, 0xBF};
    if (lead == 0xF4)
        return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

std::string RepairUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out += bytes[i++];
            continue;
        }
        const LeadRule rule = RuleFor(lead);
        size_t valid = 1;  // bytes of the sequence seen so far that can still be completed
        while (rule.length != 0 && valid < rule.length && i + valid < bytes.size()) {
            const auto next = static_cast<unsigned char>(bytes[i + valid]);
            const unsigned char low = valid == 1 ? rule.low : 0x80;
            const unsigned char high = valid == 1 ? rule.high : 0xBF;
            if (next < low || next > high)
                break;
            ++valid;
        }
        if (rule.length != 0 && valid == rule.length)
            out.append(bytes.substr(i, valid));
        else
            out.append(kReplacement);
        i += valid;
    }
    return out;
}
