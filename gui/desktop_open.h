// Showing a file or a web page in the desktop's viewer (xdg-open), for every
// window of the loader: the help pages, the change logs, the port-test help.
#pragma once

#include <functional>
#include <string>

// Shows the target without waiting; failures are not reported. Tests
// replace the opener to see the target.
void open_browser(const std::string& target);
void set_browser_opener(std::function<void(const std::string&)> opener);
