#include "storedfiles/expat_feed.h"

#include "support/numstr.h"

#include <climits>

bool expat_feed_all(XML_Parser parser, const char* data, size_t length)
{
    // XML_Parse takes an int length; larger documents go in slices, the last
    // one marked final, which expat treats exactly like one call.
    do
    {
        const int slice = length > INT_MAX ? INT_MAX : static_cast<int>(length);
        length -= static_cast<size_t>(slice);
        if (XML_Parse(parser, data, slice, length == 0) != XML_STATUS_OK)
        {
            return false;
        }
        data += slice;
    } while (length > 0);
    return true;
}

std::string expat_error_text(XML_Parser parser, const std::string& reason)
{
    return "Parse error at line " + numstr::ToStr(static_cast<uint64_t>(XML_GetCurrentLineNumber(parser))) + ":\n" +
           (reason.empty() ? std::string(XML_ErrorString(XML_GetErrorCode(parser))) : reason);
}
