/*
 * Draws a waveform box, two level bars and a text readout over the web view from what the page and
 * the stream tell it. place() copies geometry and style out of JavaScript values into one shared
 * state, show() parses a payload into the same state, and both queue the affected areas so that
 * GTK later calls onDraw, which paints from that state. wrap() must run first, as it creates the
 * layer, and show() refuses payloads until a placement has been accepted. Boxes are stored in CSS
 * pixels and multiplied by the view's zoom at each use. The state has no lock, so calls belong on
 * the GTK thread.
 */
#include "platform/helper/PageMeters.h"

#include "platform/JsonText.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace lumivarex::platform::meters
{
namespace
{
// Holds page pixels in the state but widget pixels once it comes out of scaled(); the type does
// not tell them apart, so scale a box exactly once.
struct Box
{
    double x = 0, y = 0, w = 0, h = 0;
    // Written as a negated "greater than" so that a NaN size counts as empty too.
    bool empty() const { return ! (w > 0 && h > 0); }
};

// What the page told, in its CSS pixels, and the newest scope and levels.
struct State
{
    // Null until wrap() has run, which redraw() checks for.
    GtkWidget* layer = nullptr;
    WebKitWebView* view = nullptr;
    // True only while the scope, the readout and both bars all have an area; onDraw and show()
    // depend on it.
    bool placed = false;

    Box scope, readout;
    std::array<Box, 2> bars;
    double scopeRadius = 0, barRadius = 0, traceWidth = 1.5, textX = 0, textY = 0, fontPx = 12;
    GdkRGBA scopeBackground {}, scopeMidline {}, scopeTrace {}, readoutColour {}, background {};
    std::vector<std::pair<double, GdkRGBA>> barStops;
    std::string font;

    std::vector<float> samples;
    // -100 stands for no reading: it lies below the foot of the bars (-60) and below the readout's
    // switch to minus infinity (-89.9).
    double peakL = -100, peakR = -100;
    bool clip = false;
    std::string unseen;   // the newest payload the page has not had
};

State state;

//==============================================================================
JSCValue* property (JSCValue* object, const char* name)
{
    // The caller owns the returned reference and must unref it, also when the property is missing
    // and the value is undefined.
    return jsc_value_object_get_property (object, name);
}

double number (JSCValue* object, const char* name, double fallback = 0)
{
    JSCValue* value = property (object, name);
    // A missing or non-numeric property gives the fallback, and so does NaN or infinity below,
    // which std::clamp would not turn into a usable number.
    const double n = jsc_value_is_number (value) ? jsc_value_to_double (value) : fallback;
    g_object_unref (value);
    return std::isfinite (n) ? n : fallback;
}

std::string text (JSCValue* value)
{
    // Without this test a missing property would be converted to the word "undefined".
    if (! jsc_value_is_string (value))
        return {};
    gchar* chars = jsc_value_to_string (value);
    std::string result (chars != nullptr ? chars : "");
    g_free (chars);
    return result;
}

std::string text (JSCValue* object, const char* name)
{
    JSCValue* value = property (object, name);
    auto result = text (value);
    g_object_unref (value);
    return result;
}

GdkRGBA colour (JSCValue* object, const char* name)
{
    GdkRGBA c { 0, 0, 0, 0 };
    const auto spec = text (object, name);
    if (spec.empty() || ! gdk_rgba_parse (&c, spec.c_str()))
        c = { 0, 0, 0, 0 };
    return c;
}

int length (JSCValue* array)
{
    if (! jsc_value_is_array (array))
        return 0;
    JSCValue* n = property (array, "length");
    const int count = jsc_value_to_int32 (n);
    g_object_unref (n);
    // The cap bounds the loops over page arrays. A longer array reads as 64, so the tests for
    // exactly 2 or 4 entries still turn it down.
    return std::clamp (count, 0, 64);
}

double at (JSCValue* array, int index)
{
    JSCValue* value = jsc_value_object_get_property_at_index (array, (guint) index);
    const double n = jsc_value_is_number (value) ? jsc_value_to_double (value) : 0.0;
    g_object_unref (value);
    return std::isfinite (n) ? n : 0.0;
}

// Kept to sizes a window can have, whatever the page sends.
constexpr double farthest = 100000.0;

Box box (JSCValue* array)
{
    // A malformed box becomes a zero one, which empty() reports and place() then refuses. A
    // negative width ends the same way, clamped to 0 below.
    if (length (array) != 4)
        return {};
    return { std::clamp (at (array, 0), -farthest, farthest), std::clamp (at (array, 1), -farthest, farthest),
             std::clamp (at (array, 2), 0.0, farthest), std::clamp (at (array, 3), 0.0, farthest) };
}

Box box (JSCValue* object, const char* name)
{
    JSCValue* value = property (object, name);
    const auto result = box (value);
    g_object_unref (value);
    return result;
}

//==============================================================================
// The payload is the editor's own JSON: {"samples": "<base64 floats>", "outputLevel": {"peakDbL": ...}};
// the level's numbers are found by their keys, which nothing else in it has.
const char* valueOf (const std::string& payload, const char* key)
{
    // The quotes keep a key from matching inside a longer one. Only the first match counts, and
    // the result points into the payload, so it is valid only while that string is alive and
    // unchanged.
    const auto quoted = std::string ("\"") + key + "\"";
    auto at = payload.find (quoted);
    if (at == std::string::npos)
        return nullptr;
    at = payload.find_first_not_of (" \t\r\n", at + quoted.size());
    if (at == std::string::npos || payload[at] != ':')
        return nullptr;
    at = payload.find_first_not_of (" \t\r\n", at + 1);
    return at == std::string::npos ? nullptr : payload.c_str() + at;
}

double decibels (const std::string& payload, const char* key)
{
    const char* value = valueOf (payload, key);
    if (value == nullptr)
        return -100;
    char* end = nullptr;
    const double db = std::strtod (value, &end);
    // strtod leaves end at the start when it finds no number, so a value such as null reads as
    // -100.
    return end != value && std::isfinite (db) ? db : -100;
}

void read (const std::string& payload)
{
    // Cleared first, so a payload without samples leaves just the zero line instead of the
    // previous trace.
    state.samples.clear();
    if (const auto samples = jsonTopLevelString (payload, "samples"))
    {
        const std::string base64 (*samples);
        gsize size = 0;
        guchar* bytes = g_base64_decode (base64.c_str(), &size);
        // Only whole floats are kept: 10 decoded bytes give 2 samples and the last 2 bytes are
        // dropped.
        state.samples.resize (size / sizeof (float));
        if (! state.samples.empty())
            std::memcpy (state.samples.data(), bytes, state.samples.size() * sizeof (float));
        g_free (bytes);
    }
    state.peakL = decibels (payload, "peakDbL");
    state.peakR = decibels (payload, "peakDbR");
    const char* clip = valueOf (payload, "clip");
    state.clip = clip != nullptr && std::strncmp (clip, "true", 4) == 0;
}

//==============================================================================
double zoom()
{
    return state.view != nullptr ? webkit_web_view_get_zoom_level (state.view) : 1.0;
}

Box scaled (const Box& b)
{
    const double z = zoom();
    return { b.x * z, b.y * z, b.w * z, b.h * z };
}

void roundedRect (cairo_t* cr, const Box& b, double radius)
{
    // At most half the shorter side, or the corner arcs would overlap: a 20 by 8 box gets a radius
    // of 4 at most.
    const double r = std::clamp (radius, 0.0, std::min (b.w, b.h) / 2);
    // Keeps the first arc from being joined by a line to an earlier current point.
    cairo_new_sub_path (cr);
    cairo_arc (cr, b.x + b.w - r, b.y + r, r, -M_PI / 2, 0);
    cairo_arc (cr, b.x + b.w - r, b.y + b.h - r, r, 0, M_PI / 2);
    cairo_arc (cr, b.x + r, b.y + b.h - r, r, M_PI / 2, M_PI);
    cairo_arc (cr, b.x + r, b.y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path (cr);
}

void fill (cairo_t* cr, const Box& b, const GdkRGBA& c)
{
    gdk_cairo_set_source_rgba (cr, &c);
    cairo_rectangle (cr, b.x, b.y, b.w, b.h);
    cairo_fill (cr);
}

// As the page's canvas: a rounded dark box, the zero line, and the newest points across it.
void drawScope (cairo_t* cr)
{
    const auto b = scaled (state.scope);
    const double z = zoom();
    cairo_save (cr);
    roundedRect (cr, b, state.scopeRadius * z);
    // Holds the background and the trace inside the rounded corners until the restore at the end.
    cairo_clip (cr);
    fill (cr, b, state.scopeBackground);
    gdk_cairo_set_source_rgba (cr, &state.scopeMidline);
    cairo_set_line_width (cr, 1.0);
    cairo_move_to (cr, b.x, b.y + b.h / 2);
    cairo_line_to (cr, b.x + b.w, b.y + b.h / 2);
    cairo_stroke (cr);
    const auto count = state.samples.size();
    if (count > 1)
    {
        gdk_cairo_set_source_rgba (cr, &state.scopeTrace);
        cairo_set_line_width (cr, std::max (1.0, state.traceWidth * z));
        cairo_set_line_join (cr, CAIRO_LINE_JOIN_MITER);
        for (std::size_t i = 0; i < count; ++i)
        {
            // A NaN or infinite sample is drawn on the zero line, so one bad value does not spoil
            // the whole path.
            const float s = std::isfinite (state.samples[i]) ? std::clamp (state.samples[i], -1.0f, 1.0f) : 0.0f;
            // Safe from division by zero because count is above 1. Five samples over a width of
            // 200 land at 0, 50, 100, 150 and 200.
            const double x = b.x + (double) i / (double) (count - 1) * b.w;
            // y grows downwards, hence the minus. The 2 pixels keep peaks off the edge: in a box
            // 100 high, +1 is drawn at 2, 0 at 50 and -1 at 98.
            const double y = b.y + b.h / 2 - s * (b.h / 2 - 2);
            if (i == 0)
                cairo_move_to (cr, x, y);
            else
                cairo_line_to (cr, x, y);
        }
        cairo_stroke (cr);
    }
    cairo_restore (cr);
}

// -60 dB at the bottom to +6 dB at the top, coloured from the bottom as the page's bars.
void drawBar (cairo_t* cr, const Box& page, double db)
{
    const auto b = scaled (page);
    fill (cr, b, state.background);
    // For example -27 dB gives 33 / 66 = 0.5, half the bar. -60 dB or less gives 0 and leaves only
    // the background.
    const double shown = std::clamp ((db + 60.0) / 66.0, 0.0, 1.0);
    if (shown <= 0.0 || state.barStops.empty())
        return;
    cairo_save (cr);
    // The level only moves this clip. The gradient and rounded shape below span the full bar, so a
    // given height keeps its colour whatever the level.
    cairo_rectangle (cr, b.x, b.y + (1.0 - shown) * b.h, b.w, shown * b.h);
    cairo_clip (cr);
    cairo_pattern_t* gradient = cairo_pattern_create_linear (0, b.y + b.h, 0, b.y);
    for (const auto& [offset, c] : state.barStops)
        cairo_pattern_add_color_stop_rgba (gradient, offset, c.red, c.green, c.blue, c.alpha);
    cairo_set_source (cr, gradient);
    roundedRect (cr, b, state.barRadius * zoom());
    cairo_fill (cr);
    cairo_pattern_destroy (gradient);
    cairo_restore (cr);
}

std::string readoutText()
{
    const double peak = std::max (state.peakL, state.peakR);
    // Silence returns here, before the clip mark could be added.
    if (peak <= -89.9)
        return "\u2212\u221e dB";
    char digits[32];
    std::snprintf (digits, sizeof (digits), "%.1f dB", peak);
    return std::string (digits) + (state.clip ? " CLIP" : "");
}

void drawReadout (cairo_t* cr)
{
    const auto b = scaled (state.readout);
    const double z = zoom();
    fill (cr, b, state.background);
    cairo_save (cr);
    // The text has its own position and could run past the readout's box, which is all that
    // redraw() repaints; spill would be left behind.
    cairo_rectangle (cr, b.x, b.y, b.w, b.h);
    cairo_clip (cr);
    PangoLayout* layout = pango_cairo_create_layout (cr);
    PangoFontDescription* font = pango_font_description_from_string (state.font.c_str());
    // Overrides any size in the font string: 12 px at zoom 1.5 becomes 18 device pixels.
    pango_font_description_set_absolute_size (font, state.fontPx * z * PANGO_SCALE);
    pango_layout_set_font_description (layout, font);
    const auto shown = readoutText();
    pango_layout_set_text (layout, shown.c_str(), -1);
    gdk_cairo_set_source_rgba (cr, &state.readoutColour);
    // The text position is in page coordinates, not relative to the readout's box, so b.x and b.y
    // are not added.
    cairo_move_to (cr, state.textX * z, state.textY * z);
    pango_cairo_show_layout (cr, layout);
    pango_font_description_free (font);
    g_object_unref (layout);
    cairo_restore (cr);
}

gboolean onDraw (GtkWidget*, cairo_t* cr, gpointer)
{
    if (state.placed)
    {
        drawScope (cr);
        drawBar (cr, state.bars[0], state.peakL);
        drawBar (cr, state.bars[1], state.peakR);
        drawReadout (cr);
    }
    return FALSE;
}

void redraw (const Box& page)
{
    if (state.layer == nullptr || page.empty())
        return;
    const auto b = scaled (page);
    // Rounded outwards with a margin for antialiased edges: x 10.4 and width 20.2 end at 30.6, and
    // the queued area runs from 9 to 33.
    gtk_widget_queue_draw_area (state.layer, (int) std::floor (b.x) - 1, (int) std::floor (b.y) - 1,
                                (int) std::ceil (b.w) + 3, (int) std::ceil (b.h) + 3);
}

void redrawAll()
{
    redraw (state.scope);
    redraw (state.bars[0]);
    redraw (state.bars[1]);
    redraw (state.readout);
}
} // namespace

GtkWidget* wrap (GtkWidget* view)
{
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add (GTK_CONTAINER (overlay), view);
    state.view = WEBKIT_WEB_VIEW (view);
    state.layer = gtk_drawing_area_new();
    // Drawn into the overlay's own window, which lets every click and key through to the page; a
    // window of its own would take them.
    gtk_widget_set_has_window (state.layer, FALSE);
    gtk_overlay_add_overlay (GTK_OVERLAY (overlay), state.layer);
    gtk_overlay_set_overlay_pass_through (GTK_OVERLAY (overlay), state.layer, TRUE);
    g_signal_connect (state.layer, "draw", G_CALLBACK (onDraw), nullptr);
    return overlay;
}

void place (JSCValue* spec)
{
    // Queues the old boxes before they are overwritten, so meters that move or go away are erased;
    // the call at the end queues the new ones. Drawing happens later, with the state as it is by
    // then.
    redrawAll();
    // Arrays are objects in JavaScript too, so they are turned away separately.
    if (spec == nullptr || ! jsc_value_is_object (spec) || jsc_value_is_array (spec))
    {
        state.placed = false;
        return;
    }
    state.scope = box (spec, "scope");
    state.readout = box (spec, "readout");
    JSCValue* bars = property (spec, "bars");
    for (int i = 0; i < 2; ++i)
    {
        // Anything but exactly two bars leaves both empty, which refuses the whole placement.
        JSCValue* one = length (bars) == 2 ? jsc_value_object_get_property_at_index (bars, (guint) i) : nullptr;
        state.bars[(std::size_t) i] = one != nullptr ? box (one) : Box {};
        if (one != nullptr)
            g_object_unref (one);
    }
    g_object_unref (bars);

    state.barStops.clear();
    JSCValue* stops = property (spec, "barStops");
    for (int i = 0, n = length (stops); i < n; ++i)
    {
        JSCValue* stop = jsc_value_object_get_property_at_index (stops, (guint) i);
        // A stop that is not an [offset, colour] pair, or whose colour does not parse, is left out
        // without refusing the placement.
        if (length (stop) == 2)
        {
            JSCValue* c = jsc_value_object_get_property_at_index (stop, 1);
            GdkRGBA rgba {};
            if (gdk_rgba_parse (&rgba, text (c).c_str()))
                state.barStops.emplace_back (std::clamp (at (stop, 0), 0.0, 1.0), rgba);
            g_object_unref (c);
        }
        g_object_unref (stop);
    }
    g_object_unref (stops);

    state.scopeRadius = std::clamp (number (spec, "scopeRadius"), 0.0, farthest);
    state.barRadius = std::clamp (number (spec, "barRadius"), 0.0, farthest);
    state.traceWidth = std::clamp (number (spec, "traceWidth", 1.5), 0.5, 20.0);
    state.fontPx = std::clamp (number (spec, "fontPx", 12), 1.0, 200.0);
    state.textX = std::clamp (number (spec, "textX"), -farthest, farthest);
    state.textY = std::clamp (number (spec, "textY"), -farthest, farthest);
    state.font = text (spec, "font").substr (0, 200);
    state.scopeBackground = colour (spec, "scopeBackground");
    state.scopeMidline = colour (spec, "scopeMidline");
    state.scopeTrace = colour (spec, "scopeTrace");
    state.readoutColour = colour (spec, "readoutColour");
    state.background = colour (spec, "background");
    // Nothing is taken over that could not be drawn whole.
    state.placed = ! state.scope.empty() && ! state.readout.empty() && ! state.bars[0].empty() && ! state.bars[1].empty();
    redrawAll();
}

void forget()
{
    // The boxes themselves stay; with placed false, the queued repaint clears their areas.
    redrawAll();
    state.placed = false;
    state.unseen.clear();
    state.samples.clear();
    state.peakL = state.peakR = -100;
    state.clip = false;
}

bool placed()
{
    return state.placed;
}

bool show (const std::string& payload)
{
    // Returns before touching the state, so the caller can pass the payload on to the page
    // instead.
    if (! state.placed)
        return false;
    read (payload);
    state.unseen = payload;
    redrawAll();
    return true;
}

std::string takeUnseen()
{
    // Leaves the stored payload empty, so a second call before the next show() returns an empty
    // string.
    return std::exchange (state.unseen, {});
}
} // namespace lumivarex::platform::meters
