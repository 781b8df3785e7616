/*
 * Exposes the version numbers and build kind fixed in build_settings.h, and derives the version
 * string, peer id prefix and user agent from them. compare_versions orders triples by major, then
 * minor, then build.
 */
#include "update/version.h"

#include "build_settings.h"
#include "support/numstr.h"

#include <tuple>

uint32_t get_ver_major()
{
    return OMBRIX_VER_MAJOR;
}

uint32_t get_ver_minor()
{
    return OMBRIX_VER_MINOR;
}

uint32_t get_ver_build()
{
    return OMBRIX_VER_BUILD;
}

uint32_t get_platform_code()
{
    return OMBRIX_PLATFORM_CODE;
}

bool IsDev()
{
    return OMBRIX_IS_DEV;
}

std::string get_ver_string()
{
    using numstr::ToStr;
    return "v" + ToStr(get_ver_major()) + "." + ToStr(get_ver_minor()) + "." + ToStr(get_ver_build());
}

std::string get_peer_id_prefix()
{
    std::string p = "^OL";
    // Each number is cast to char, so version 2.1.45 adds bytes 2, 1 and 45, and the platform code
    // adds a fourth, for an 8-character prefix.
    p += static_cast<char>(get_ver_major());
    p += static_cast<char>(get_ver_minor());
    p += static_cast<char>(get_ver_build());
    p += static_cast<char>(get_platform_code());
    p += "^";
    return p;
}

std::string get_user_agent()
{
    return "OmbrixLoader/" + get_ver_string();
}

int compare_versions(uint32_t major_a, uint32_t minor_a, uint32_t build_a, uint32_t major_b, uint32_t minor_b,
                     uint32_t build_b)
{
    auto a = std::make_tuple(major_a, minor_a, build_a);
    auto b = std::make_tuple(major_b, minor_b, build_b);
    // The tuples compare element by element, so (2,1,45) against (2,2,0) gives -1 because minor
    // decides before build.
    return a < b ? -1 : (b < a ? 1 : 0);
}
