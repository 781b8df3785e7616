// A user_report that keeps every report, for tests of the readers.
#pragma once

#include "storedfiles/user_report.h"

#include <string>
#include <vector>

struct collect_report : user_report
{
    std::vector<std::string> errors;
    std::vector<std::string> notes;

    void do_error(const std::string& text) override { errors.push_back(text); }
    void do_notify(const std::string& text) override { notes.push_back(text); }
};
