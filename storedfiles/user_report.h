// Where the readers of stored files send the problems they find in content
// that still parses: the main window shows them in its error and notice
// boxes, tests collect them. Readers never block on a report; they carry on
// after it.
#pragma once

#include <string>

class user_report
{
public:
    virtual ~user_report() = default;
    // Something is wrong with the content ("Error!" box).
    virtual void do_error(const std::string& text) = 0;
    // Something the user may want to know ("Note" box).
    virtual void do_notify(const std::string& text) = 0;
};
