// input_grabber ANSWER_FILE
//
// Captures one key press or joystick button press for the loader's Input
// page, through SDL 1.2 as the emulator reads its input, so the codes and
// names are the ones the emulator knows ("up", "[8]", "left ctrl", "f12").
// It shows a small window that says what to do, waits for the press (a key
// counts when it comes up again), writes
// ANSWER_FILE:
//
//   <grabbed><keysym>273</keysym><button>0</button><name>up</name></grabbed>
//
// (keysym 0 for a button; button numbers start at 1, 0 for a key) and ends
// with status 0. The answer appears whole or not at all: it is written to a
// temporary file beside it and renamed. Closing the window ends with status
// 1 and writes nothing; any failure ends with status 2 and writes nothing.
#include "glyphs.h"

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
const int EXIT_CLOSED = 1;
const int EXIT_FAILED = 2;

const char CAPTION[] = "Press a key or a joystick button";
const char* const INSTRUCTIONS[] = {"Press a key or a joystick button", "for this input", "",
                                    "Close this window to cancel"};
const int SCALE = 2;
const int MARGIN = 16;
const int LINE_GAP = 6;

struct answer
{
    unsigned keysym = 0;
    unsigned button = 0;
    std::string name;
};

int text_width(const char* text)
{
    int n = static_cast<int>(strlen(text));
    return n > 0 ? (n * (GLYPH_W + 1) - 1) * SCALE : 0;
}

void draw_text(SDL_Surface* screen, int x, int y, const char* text, Uint32 colour)
{
    for (const char* p = text; *p; ++p, x += (GLYPH_W + 1) * SCALE)
    {
        const char* const* rows = glyph_rows(*p);
        if (!rows)
            continue;
        for (int r = 0; r < GLYPH_H; ++r)
        {
            for (int c = 0; c < GLYPH_W; ++c)
            {
                if (rows[r][c] != '#')
                    continue;
                SDL_Rect dot = {static_cast<Sint16>(x + c * SCALE), static_cast<Sint16>(y + r * SCALE), SCALE, SCALE};
                SDL_FillRect(screen, &dot, colour);
            }
        }
    }
}

void draw(SDL_Surface* screen)
{
    SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, 236, 236, 236));
    Uint32 ink = SDL_MapRGB(screen->format, 20, 20, 20);
    int y = MARGIN;
    for (const char* line : INSTRUCTIONS)
    {
        draw_text(screen, (screen->w - text_width(line)) / 2, y, line, ink);
        y += GLYPH_H * SCALE + LINE_GAP;
    }
    SDL_Flip(screen);
}

SDL_Surface* open_window()
{
    int w = 0;
    for (const char* line : INSTRUCTIONS)
        w = std::max(w, text_width(line));
    int lines = static_cast<int>(sizeof INSTRUCTIONS / sizeof INSTRUCTIONS[0]);
    int h = lines * (GLYPH_H * SCALE + LINE_GAP) - LINE_GAP;
    SDL_WM_SetCaption(CAPTION, CAPTION);
    return SDL_SetVideoMode(w + 2 * MARGIN, h + 2 * MARGIN, 0, SDL_SWSURFACE);
}

// Waits for the press; false when the window was closed. A key counts once
// it is released with no other key held, and the last key pressed wins: so
// Shift and then a letter gives the letter, and Alt+F4 (which closes the
// window through the window manager before Alt comes up) cancels. A button
// counts at once.
bool wait_for_press(SDL_Surface* screen, answer& out)
{
    // Held keys by scancode: a key's symbol can change while it is down
    // (the keyboard map changes), its scancode cannot.
    std::vector<Uint8> held;
    SDLKey last = SDLK_UNKNOWN;
    SDL_Event event;
    while (SDL_WaitEvent(&event))
    {
        switch (event.type)
        {
        case SDL_QUIT:
            return false;
        case SDL_VIDEOEXPOSE:
            draw(screen);
            break;
        case SDL_ACTIVEEVENT:
            // Keys released while another window had the focus never come
            // back up here.
            if ((event.active.state & SDL_APPINPUTFOCUS) && !event.active.gain)
            {
                held.clear();
                last = SDLK_UNKNOWN;
            }
            break;
        case SDL_KEYDOWN:
            // Keys SDL has no symbol for cannot be bound.
            if (event.key.keysym.sym != SDLK_UNKNOWN)
            {
                last = event.key.keysym.sym;
                held.push_back(event.key.keysym.scancode);
            }
            break;
        case SDL_KEYUP:
        {
            // Only keys pressed in this window count: the one that opened it
            // may still be coming up.
            auto it = std::find(held.begin(), held.end(), event.key.keysym.scancode);
            if (it == held.end())
                break;
            held.erase(it);
            if (held.empty() && last != SDLK_UNKNOWN)
            {
                out.keysym = static_cast<unsigned>(last);
                out.name = SDL_GetKeyName(last);
                return true;
            }
            break;
        }
        case SDL_JOYBUTTONDOWN:
            out.button = static_cast<unsigned>(event.jbutton.button) + 1;
            out.name = "button " + std::to_string(out.button);
            return true;
        default:
            break;
        }
    }
    fprintf(stderr, "input_grabber: waiting for events failed: %s\n", SDL_GetError());
    return false;
}

std::string escape_xml(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        switch (c)
        {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool write_all(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size())
    {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool write_answer(const std::string& path, const answer& a)
{
    std::string xml = "<?xml version=\"1.0\"?>\n<grabbed>\n"
                      "\t<keysym>" +
                      std::to_string(a.keysym) +
                      "</keysym>\n"
                      "\t<button>" +
                      std::to_string(a.button) +
                      "</button>\n"
                      "\t<name>" +
                      escape_xml(a.name) +
                      "</name>\n"
                      "</grabbed>\n";
    std::vector<char> tmp(path.begin(), path.end());
    const char suffix[] = ".XXXXXX";
    tmp.insert(tmp.end(), suffix, suffix + sizeof suffix);
    int fd = mkstemp(tmp.data());
    if (fd < 0)
    {
        perror("input_grabber: cannot create the answer file");
        return false;
    }
    bool ok = write_all(fd, xml) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp.data(), path.c_str()) == 0)
        return true;
    perror("input_grabber: cannot write the answer file");
    unlink(tmp.data());
    return false;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || argv[1][0] == '\0')
    {
        fprintf(stderr, "usage: input_grabber ANSWER_FILE\n");
        return EXIT_FAILED;
    }
    // The loader runs under X; without a display SDL would try drivers that
    // draw on the console instead.
    setenv("SDL_VIDEODRIVER", "x11", 0);
    // Lock keys come down and up like any other key, not once per change of
    // their light.
    setenv("SDL_DISABLE_LOCK_KEYS", "1", 1);
    if (SDL_Init(SDL_INIT_VIDEO) < 0)
    {
        fprintf(stderr, "input_grabber: cannot start the video: %s\n", SDL_GetError());
        return EXIT_FAILED;
    }
    // Joysticks are optional: without them only keys can be captured.
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0)
    {
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            SDL_JoystickOpen(i);
        SDL_JoystickEventState(SDL_ENABLE);
    }
    SDL_Surface* screen = open_window();
    if (!screen)
    {
        fprintf(stderr, "input_grabber: cannot open the window: %s\n", SDL_GetError());
        SDL_Quit();
        return EXIT_FAILED;
    }
    SDL_EnableKeyRepeat(0, 0);
    draw(screen);
    answer got;
    bool pressed = wait_for_press(screen, got);
    SDL_Quit();
    if (!pressed)
        return EXIT_CLOSED;
    return write_answer(argv[1], got) ? 0 : EXIT_FAILED;
}
