// The one place where the loader's 8-bit strings meet wxString. Text is UTF-8
// inside the program; the toolkit's locale stays "C", so every conversion is
// spelled out (implicit ones would turn non-ASCII text into nothing).
#pragma once

#include <string>
#include <wx/string.h>

inline wxString to_wx(const std::string& text)
{
    return wxString::FromUTF8(text.data(), text.size());
}
inline wxString to_wx(const char* text)
{
    return text ? wxString::FromUTF8(text) : wxString();
}
inline std::string from_wx(const wxString& text)
{
    return text.utf8_string();
}
