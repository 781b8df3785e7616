// Draws the loader's desktop icon: a laserdisc with a rainbow sheen and a red
// "play" badge. One list of shapes is both written out as the scalable SVG
// and rasterised into the PNG sizes of the hicolor theme, so the two never
// drift apart.
//
//   make_icons OUTDIR NAME     writes OUTDIR/scalable/apps/NAME.svg and
//                              OUTDIR/<N>x<N>/apps/NAME.png for every size
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <wx/image.h>
#include <wx/init.h>

namespace
{
// The drawing's own coordinates: a 256 x 256 canvas, y downwards, angles in
// degrees clockwise from the positive x axis.
constexpr double CANVAS = 256;
// The hicolor sizes to render. main makes one OUTDIR/<N>x<N>/apps directory for each entry. Each
// entry must be positive, because rasterise divides CANVAS by it.
const int SIZES[] = {16, 22, 24, 32, 48, 64, 128, 256};
// Samples per pixel along each axis when rasterising.
constexpr int SUPERSAMPLE = 8;

// RGB channels run from 0 to 255, and alpha runs from 0 (clear) to 1 (opaque). rasterise
// multiplies coverage by alpha, and svg_fill writes fill-opacity only when alpha is below 1.
struct colour
{
    unsigned char r, g, b;
    double alpha;
};

// A tagged drawing primitive: kind decides which fields are read. Circles and sectors use x0, y0
// as the centre and r_out as the outer radius; sectors also use r_in and the angle range.
// Triangles use only tri, as the x,y pairs of three corners.
struct shape
{
    enum kind_t
    {
        CIRCLE,   // centre, outer radius
        SECTOR,   // centre, inner and outer radius, from and to angle
        TRIANGLE, // three corners
    } kind;
    // For circles r_in stays 0, so the ring test in inside() reduces to a plain disc.
    double x0, y0, r_in, r_out, from, to;
    double tri[6];
    colour fill;
};

// The builders set the fields their kind does not use to zero, so every shape is fully initialised
// whatever its kind.
shape circle(double cx, double cy, double r, colour c)
{
    return {shape::CIRCLE, cx, cy, 0, r, 0, 0, {}, c};
}

shape sector(double cx, double cy, double r_in, double r_out, double from, double to, colour c)
{
    return {shape::SECTOR, cx, cy, r_in, r_out, from, to, {}, c};
}

shape triangle(double ax, double ay, double bx, double by, double cx, double cy, colour c)
{
    return {shape::TRIANGLE, 0, 0, 0, 0, 0, 0, {ax, ay, bx, by, cx, cy}, c};
}

// Coordinates are in CANVAS units. The disc is centred at 118 with radius 110, so it spans 8 to
// 228. The badge at 186 with radius 64 spans 122 to 250, stays inside the 256 canvas and overlaps
// the disc's lower right. The triangle's left edge at x 167 runs from y 153 to 219, and its tip at
// 222 sits level with the badge centre. Later shapes are painted over earlier ones in both
// outputs.
std::vector<shape> drawing()
{
    const double cx = 118, cy = 118;
    const colour rim{74, 85, 104, 1}, face{213, 219, 228, 1}, white{255, 255, 255, 1};
    return {
        circle(cx, cy, 110, rim),
        circle(cx, cy, 102, face),
        // The sheen of the pressed surface, across the upper left.
        sector(cx, cy, 40, 96, 150, 195, {255, 211, 107, 0.7}),
        sector(cx, cy, 40, 96, 195, 240, {255, 143, 192, 0.7}),
        sector(cx, cy, 40, 96, 240, 285, {169, 139, 255, 0.7}),
        sector(cx, cy, 40, 96, 285, 325, {124, 200, 255, 0.7}),
        circle(cx, cy, 34, {244, 246, 250, 1}),
        circle(cx, cy, 22, {154, 165, 181, 1}),
        circle(cx, cy, 12, rim),
        // The badge: start a game.
        circle(186, 186, 64, white),
        circle(186, 186, 55, {224, 69, 43, 1}),
        triangle(167, 153, 167, 219, 222, 186, white),
    };
}

// Points on an edge count as inside. For triangles the three cross products say on which side of
// each edge the point lies. Requiring all of them non-negative or all non-positive accepts either
// winding order of the corners.
bool inside(const shape& s, double x, double y)
{
    if (s.kind == shape::TRIANGLE)
    {
        const double* p = s.tri;
        auto side = [&](int a, int b)
        { return (p[2 * b] - p[2 * a]) * (y - p[2 * a + 1]) - (p[2 * b + 1] - p[2 * a + 1]) * (x - p[2 * a]); };
        double d1 = side(0, 1), d2 = side(1, 2), d3 = side(2, 0);
        return (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
    }
    // Circles and sectors first test the ring between r_in and r_out using squared distances,
    // which needs no square root.
    double dx = x - s.x0, dy = y - s.y0, d2 = dx * dx + dy * dy;
    if (d2 > s.r_out * s.r_out || d2 < s.r_in * s.r_in)
        return false;
    if (s.kind == shape::CIRCLE)
        return true;
    // Because y points down, atan2 gives angles that turn clockwise on screen, in (-180, 180];
    // adding 360 to negatives maps them into [0, 360). The range check does not wrap, so a sector
    // needs from <= to within 0 to 360, as the ones in drawing() have (150 to 325).
    double angle = std::atan2(dy, dx) * 180 / M_PI;
    if (angle < 0)
        angle += 360;
    return angle >= s.from && angle <= s.to;
}

// Shapes are painted one at a time over the whole image, so list order is compositing order. Each
// pixel takes SUPERSAMPLE x SUPERSAMPLE sample points spread evenly inside it.
wxImage rasterise(const std::vector<shape>& shapes, int size)
{
    // Premultiplied colour and coverage, composited shape over shape.
    std::vector<double> r(size * size), g(size * size), b(size * size), a(size * size);
    // Maps pixel coordinates to canvas units. At size 16 the scale is 16, and the first sample of
    // pixel 0 lies at (0 + 0.5/8) * 16 = 1.
    const double scale = CANVAS / size;
    for (const shape& s : shapes)
        for (int py = 0; py < size; ++py)
            for (int px = 0; px < size; ++px)
            {
                int hits = 0;
                for (int sy = 0; sy < SUPERSAMPLE; ++sy)
                    for (int sx = 0; sx < SUPERSAMPLE; ++sx)
                        hits +=
                            inside(s, (px + (sx + 0.5) / SUPERSAMPLE) * scale, (py + (sy + 0.5) / SUPERSAMPLE) * scale);
                if (!hits)
                    continue;
                // Coverage is the shape's alpha times the fraction of samples hit: alpha 0.7 with
                // 32 of 64 samples gives 0.35. The lines below then apply the over rule to
                // premultiplied values.
                double cover = s.fill.alpha * hits / (SUPERSAMPLE * SUPERSAMPLE);
                size_t i = static_cast<size_t>(py) * size + px;
                r[i] = s.fill.r * cover + r[i] * (1 - cover);
                g[i] = s.fill.g * cover + g[i] * (1 - cover);
                b[i] = s.fill.b * cover + b[i] * (1 - cover);
                a[i] = cover + a[i] * (1 - cover);
            }

    wxImage img(size, size);
    img.InitAlpha();
    for (int py = 0; py < size; ++py)
        for (int px = 0; px < size; ++px)
        {
            size_t i = static_cast<size_t>(py) * size + px;
            // Undoes the premultiplication by dividing by the accumulated coverage. Fully
            // transparent pixels get black.
            auto channel = [&](double v) { return static_cast<unsigned char>(a[i] > 0 ? std::lround(v / a[i]) : 0); };
            img.SetRGB(px, py, channel(r[i]), channel(g[i]), channel(b[i]));
            img.SetAlpha(px, py, static_cast<unsigned char>(std::lround(a[i] * 255)));
        }
    return img;
}

// Prints with two decimals, then trims trailing zeros and a bare point: 118.00 becomes 118 and
// 0.70 becomes 0.7.
std::string number(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string s = buf;
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == '.')
        s.pop_back();
    return s;
}

std::string svg_fill(const colour& c)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "fill=\"#%02x%02x%02x\"", c.r, c.g, c.b);
    std::string out = buf;
    if (c.alpha < 1)
        out += " fill-opacity=\"" + number(c.alpha) + "\"";
    return out;
}

// The point at the given angle on the circle of radius r about (cx, cy). It uses the same
// clockwise, y-down angles as inside().
std::string svg_point(double cx, double cy, double r, double angle)
{
    double rad = angle * M_PI / 180;
    return number(cx + r * std::cos(rad)) + " " + number(cy + r * std::sin(rad));
}

std::string svg(const std::vector<shape>& shapes)
{
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n";
    for (const shape& s : shapes)
    {
        if (s.kind == shape::CIRCLE)
            out += "  <circle cx=\"" + number(s.x0) + "\" cy=\"" + number(s.y0) + "\" r=\"" + number(s.r_out) + "\" " +
                   svg_fill(s.fill) + "/>\n";
        else if (s.kind == shape::SECTOR)
        {
            // An arc spanning more than 180 degrees needs the SVG large-arc flag. The outline runs
            // along the outer arc with sweep 1 (increasing angle), goes straight in to the inner
            // radius, returns along the inner arc with sweep 0, and closes. This matches the ring
            // sector that inside() tests.
            const std::string large = s.to - s.from > 180 ? "1" : "0";
            out += "  <path d=\"M " + svg_point(s.x0, s.y0, s.r_out, s.from) + " A " + number(s.r_out) + " " +
                   number(s.r_out) + " 0 " + large + " 1 " + svg_point(s.x0, s.y0, s.r_out, s.to) + " L " +
                   svg_point(s.x0, s.y0, s.r_in, s.to) + " A " + number(s.r_in) + " " + number(s.r_in) + " 0 " + large +
                   " 0 " + svg_point(s.x0, s.y0, s.r_in, s.from) + " Z\" " + svg_fill(s.fill) + "/>\n";
        }
        else
        {
            out += "  <polygon points=\"";
            for (int i = 0; i < 3; ++i)
                out += (i ? " " : "") + number(s.tri[2 * i]) + "," + number(s.tri[2 * i + 1]);
            out += "\" " + svg_fill(s.fill) + "/>\n";
        }
    }
    return out + "</svg>\n";
}

// Creates each prefix that ends before a slash, then the whole path: 'a/b/c' makes 'a', 'a/b' and
// 'a/b/c'. Searching from index 1 skips the leading slash of an absolute path, so an empty name is
// never passed to mkdir. Directories that already exist are accepted.
bool make_dirs(const std::string& path)
{
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1))
    {
        std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

bool write_text(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    // A short write and a failing fclose both count as failure. fclose runs either way, so the
    // handle is released.
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: make_icons OUTDIR NAME\n");
        // Status 2 marks a usage error; status 1 marks a failure to set up or write.
        return 2;
    }
    const std::string out = argv[1], name = argv[2];
    // wxWidgets must be initialised before wxImage is used. The PNG handler must be registered
    // before SaveFile can write PNG.
    wxInitializer init;
    if (!init.IsOk())
        return 1;
    wxImage::AddHandler(new wxPNGHandler);

    const std::vector<shape> shapes = drawing();
    const std::string svg_dir = out + "/scalable/apps";
    if (!make_dirs(svg_dir) || !write_text(svg_dir + "/" + name + ".svg", svg(shapes)))
    {
        std::fprintf(stderr, "make_icons: cannot write %s/%s.svg\n", svg_dir.c_str(), name.c_str());
        return 1;
    }
    // Sizes are written in SIZES order. The first failure stops the run with status 1 and leaves
    // the SVG and any PNGs already written in place.
    for (int size : SIZES)
    {
        const std::string dir = out + "/" + std::to_string(size) + "x" + std::to_string(size) + "/apps";
        const std::string path = dir + "/" + name + ".png";
        if (!make_dirs(dir) || !rasterise(shapes, size).SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG))
        {
            std::fprintf(stderr, "make_icons: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
