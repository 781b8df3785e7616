// Capturing one key or joystick button for the Input page. The loader runs
// the small grabber program input_grabber with the path of its answer file;
// the grabber shows a window, waits for one key or button press, writes the
// answer (an XML document whose root holds keysym, button and name) and
// ends with status 0. Any other ending means nothing was captured.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

class user_report;

extern const char* const GRABBER_PROGRAM; // "input_grabber"
extern const char* const GRABBED_XML;     // "grabbed.xml"

struct grabbed_input
{
    unsigned int keysym = 0; // key code; 0 when a button was pressed
    unsigned int button = 0; // button number; 0 when a key was pressed
    std::string name;        // what the page shows for it
};

// Reads an answer. False when it is not XML. A root with exactly three
// children fills out from those named keysym, button and name (others are
// ignored); any other root is a valid answer that binds nothing.
bool parse_grabbed_answer(const char* data, size_t length, grabbed_input& out);

// Where the grabber program is: along PATH, else beside the loader's own
// executable, else in the program directory (the working directory). ""
// when none of them has it.
std::string find_grabber_program();

// Runs program (a path, or a bare name looked up along PATH) with
// answer_path and waits for it, calling idle between polls so the GUI stays
// alive. "Error starting input grab" and "Error finishing input grab" go to
// report. True with out filled when an answer was read; the answer file is
// removed after reading, and any old one before the start.
bool run_grabber(const std::string& program, const std::string& answer_path, const std::function<void()>& idle,
                 user_report* report, grabbed_input& out);
