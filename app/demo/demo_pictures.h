// Pictures of the demo, drawn from pixels alone (no display, no fonts) so the
// build can make them on a machine without X: a picture per demo game, the
// empty picture, the logo and the donation button. The lettering uses a small
// built-in font.
#pragma once

#include <string>
#include <wx/image.h>

wxImage game_picture(const std::string& title);
wxImage blank_picture();
wxImage logo_picture();
wxImage donate_picture();
