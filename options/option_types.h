// Self-describing options: each knows its label, its choice texts, which
// choice is selected and, for options that reach the emulator's command
// line, the words of each choice. The dialogs build their controls from
// these objects and the launch reads the words from them. The first choice
// of every list is the recommended one and the default.
#pragma once

#include <string>
#include <vector>

// The controls an option builds for itself live in the GUI library
// (option_controls.cpp); only their names appear here.
class wxBoxSizer;
class wxChoice;
class wxFlexGridSizer;
class wxSizer;
class wxWindow;

// One row of a command table: the words up to the first null slot. A row
// whose first slot is null adds nothing to the command line.
struct structCmds
{
    const char* cmds[5];
};

// A choice among labelled entries. The label array is constant data that
// outlives the option; extra labels can be appended at run time.
class auto_choice
{
public:
    auto_choice() = default;
    virtual ~auto_choice() = default;
    auto_choice(const auto_choice&) = default;
    auto_choice& operator=(const auto_choice&) = default;

    void set_name(const std::string& text) { name = text; }
    const std::string& get_name() const { return name; }

    void set_choices(const char* const* new_labels, int n);
    void get_choices(const char* const** out_labels, int* out_n) const;
    // Every label a control shows: the fixed ones, then the extra ones.
    std::vector<std::string> get_labels() const;

    void add_choice(const std::string& text) { extra.push_back(text); }
    void clear_choices();

    // Accepts i only below the number of fixed labels; otherwise selects 0
    // and returns false, so a caller restoring a stored index learns that
    // it was refused.
    bool set_index(unsigned int i);
    unsigned int get_index() const { return index; }

    // A drop-down on panel with every label, the first marked " *" as the
    // recommended one, and item 0 selected: the caller selects the index.
    wxChoice* MakeChoice(wxWindow* panel, int id) const;
    // Two cells of a two-column grid: the name, vertically centred, and the
    // drop-down from MakeChoice, expanding. The drop-down goes to
    // *out_choice unless out_choice is null.
    void AddAutoFlex(wxFlexGridSizer* grid, wxWindow* panel, wxChoice** out_choice, int id) const;
    // A vertical sizer holding sizer and, under it, the green
    // "* Recommended" note that explains the marks. Every page of choices
    // ends with it.
    static wxBoxSizer* AddAutoMsg(wxSizer* sizer, wxWindow* panel);

private:
    unsigned int index = 0;
    std::string name;
    int count = 0;
    const char* const* labels = nullptr;
    std::vector<std::string> extra;
};

// A choice whose entries carry command-line words, one table row per fixed
// label.
class auto_choice_cmd : public auto_choice
{
public:
    void set_cmds(const structCmds* table) { cmds = table; }
    // The row of the selected entry (an empty row without a table).
    const structCmds& get_cmd() const;
    // The words of the selected row, in order.
    std::vector<std::string> get_cmd_words() const;

private:
    const structCmds* cmds = nullptr;
};

// An on/off option shown like any other choice: the state is an index into
// a two-label list whose entry 0 is the default.
class auto_bool : public auto_choice
{
public:
    virtual bool get_enabled() const = 0;
    virtual void set_enabled(bool b) = 0;
};

// On by default: "Enabled", "Disabled".
class auto_enabled : public auto_bool
{
public:
    auto_enabled();
    bool get_enabled() const override { return get_index() != 1; }
    void set_enabled(bool b) override { set_index(b ? 0 : 1); }
};

// Off by default: "Disabled", "Enabled".
class auto_disabled : public auto_bool
{
public:
    auto_disabled();
    bool get_enabled() const override { return get_index() == 1; }
    void set_enabled(bool b) override { set_index(b ? 1 : 0); }
};

// One emulator input and what is bound to it: slots 0 and 1 keyboard keys,
// slot 2 a joystick button; code 0 and name "" mean unbound.
class cfg_input_map
{
public:
    void set_title(const std::string& text) { title = text; }
    const std::string& get_title() const { return title; }
    void set_id(const std::string& text) { id = text; }
    const std::string& get_id() const { return id; }
    void set_name(unsigned int slot, const std::string& text);
    std::string get_name(unsigned int slot) const;
    void set_input(unsigned int slot, unsigned int code);
    unsigned int get_input(unsigned int slot) const;

private:
    std::string title;
    std::string id; // key name in the emulator's input file, "KEY_UP"
    std::string names[3];
    unsigned int inputs[3] = {0, 0, 0};
};
