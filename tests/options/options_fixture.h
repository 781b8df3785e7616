// The options dialogs' tests: a loader started in-process on a program
// directory with a catalogue made for them (a game with three versions:
// option lists, no options at all, a label only; two fitting discs for the
// first version; a second game; two serial players), every disc installed
// by hand, and a stand-in key grabber on PATH that answers what the test
// says.
#pragma once

#include "tests/app/gui_test.h"

#include <string>

class MyPreConfig;

class options_test : public loader_test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the program directory and starts the loader on it.
    void start_loader();
    // The next grab answers with this key (keysym) or button; "close" makes
    // the stand-in end as a closed window does.
    void grabber_answers(unsigned keysym, unsigned button, const std::string& name);
    void grabber_closes();

    std::string grabber_dir() const { return root() + "/bin"; }

private:
    std::string m_old_path;
};

// Sends a choice's selection change as the user's pick does.
void pick(wxWindow* choice, int index);
// Presses a button by id on a window (the event goes to its handlers).
void press(wxWindow* window, int id);
