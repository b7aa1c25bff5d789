#pragma once

// The output scope and level meters of the editor's page, drawn by the web view's own process in a
// layer over the page. Without a GPU every frame WebKit shows costs its two processes a repaint,
// a shared buffer and a message each way, about 1 % of a core per frame per second however small
// the change; drawing these few pixels here costs next to nothing. The page says where its meters
// are and how they look (`lumivarex.placeMeters`), and hands them back (null) whenever something
// of its own may cover them; until then its "stream/scope" events are drawn here, not sent to it.

#include <gtk/gtk.h>
#include <jsc/jsc.h>

#include <string>

namespace lumivarex::platform::meters
{
/** Puts the view in an overlay with the meters' layer above it (clicks pass through to the view). */
GtkWidget* wrap (GtkWidget* view);

/** The page's placement: an object as `placeMeters` describes it, or anything else to withdraw. */
void place (JSCValue* spec);

/** A new document or page process: nothing is drawn until it places its meters again. */
void forget();

bool placed();

/** Shows a "stream/scope" payload; false when the page draws its own. */
bool show (const std::string& payload);

/** The newest payload shown here since the page last had one, taken (for handing back). */
std::string takeUnseen();
} // namespace lumivarex::platform::meters
