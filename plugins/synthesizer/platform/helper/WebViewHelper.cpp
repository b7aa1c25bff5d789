// LumivarexWebView: the editor's web view, in a process of its own so GTK and WebKit never run
// inside the host. The editor starts it with one end of a private socket pair as file descriptor
// `--fd`, embeds the GtkPlug it reports (XEmbed) and answers its questions: which addresses the
// page may go to, the bytes behind the editor's own URI scheme, and the page's native calls.
//
//   LumivarexWebView --fd N --scheme NAME --data-folder PATH --background RRGGBB [--max-call-bytes N] [--warm]
//   LumivarexWebView --check      exit status 0 when a display opens (and WebKit loaded)

#include "platform/WebViewWire.h"
#include "platform/helper/PageMeters.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <poll.h>
#include <string>
#include <csignal>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// Sanitized test builds check the editor's side; GTK, fontconfig and WebKit keep memory until
// exit by design, which the leak check would report as the helper's.
extern "C" int __lsan_is_turned_off() { return 1; }
#endif

namespace
{
namespace wire = lumivarex::platform::wire;
namespace meters = lumivarex::platform::meters;

// What the page gets before any of its own scripts run: lumivarex.call (name, ...args) answers a
// promise, exactly once, with what the native function replied; lumivarex.addEventListener
// (name, fn) hears the editor's events. Ids are unique per document, so a late reply meant for
// an earlier page finds nothing here.
constexpr const char* pageScript = R"JS(
(function () {
  if (window.lumivarex) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumivarex;
  const words = new Uint32Array(2);
  crypto.getRandomValues(words);
  const documentKey = words[0].toString(36) + words[1].toString(36);
  let nextCall = 1;
  const pending = new Map();
  const listeners = new Map();

  function call(name, ...args) {
    return new Promise(function (resolve, reject) {
      const id = documentKey + "-" + (nextCall++);
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        channel.postMessage(JSON.stringify({ id: id, name: String(name), args: args }));
      } catch (e) {
        pending.delete(id);
        reject(e);
      }
    });
  }

  // The editor sends what nobody hears only when asked: it is told which names have listeners.
  let toldPending = false;
  function tellListening() {
    if (toldPending) return;
    toldPending = true;
    Promise.resolve().then(function () {
      toldPending = false;
      const names = [];
      listeners.forEach(function (set, name) { if (set.size > 0) names.push(String(name)); });
      try { channel.postMessage({ listening: names }); } catch (e) {}
    });
  }

  function addEventListener(name, fn) {
    if (typeof fn !== "function") throw new TypeError("listener must be a function");
    let set = listeners.get(name);
    if (!set) { set = new Set(); listeners.set(name, set); }
    if (set.size === 0) tellListening();
    set.add(fn);
    return function () { removeEventListener(name, fn); };
  }

  function removeEventListener(name, fn) {
    const set = listeners.get(name);
    if (set && set.delete(fn) && set.size === 0) tellListening();
  }

  function settle(id, text, failed) {
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    if (failed) { entry.reject(new Error(text)); return; }
    let value;
    try { value = JSON.parse(text); } catch (e) { entry.reject(e); return; }
    entry.resolve(value);
  }

  function emit(name, text) {
    const set = listeners.get(name);
    if (!set || set.size === 0) return;
    let payload;
    try { payload = JSON.parse(text); } catch (e) { return; }
    for (const fn of Array.from(set)) {
      try { fn(payload); } catch (e) { console.error(e); }
    }
  }

  // The web view draws the output scope and meters where the page says; null hands them back.
  function placeMeters(spec) {
    try { channel.postMessage({ meters: spec && typeof spec === "object" ? spec : null }); return true; } catch (e) { return false; }
  }

  tellListening();
  Object.defineProperty(window, "lumivarex", {
    value: Object.freeze({ call: call, addEventListener: addEventListener, removeEventListener: removeEventListener,
                           placeMeters: placeMeters }) });
  Object.defineProperty(window, "__lumivarexNative", {
    value: Object.freeze({ resolve: function (id, text) { settle(id, text, false); },
                           reject: function (id, text) { settle(id, text, true); },
                           emit: emit }) });
})();
)JS";

struct Helper
{
    int fd = -1;
    std::size_t maxCallBytes = wire::maxCallBytes;
    std::string contentPolicy;
    wire::Reader reader;
    GtkWidget* plug = nullptr;
    WebKitWebView* view = nullptr;
    std::map<std::string, WebKitPolicyDecision*> decisions;
    std::map<std::string, WebKitURISchemeRequest*> requests;
    unsigned long nextRequest = 1;
    bool loadFailed = false;
    bool quitting = false;
    // Started ahead of the editor: the helper loads an empty page of its own, which starts
    // WebKit's processes, and keeps the editor's first address until that load is over.
    bool warming = false;
    std::string addressAfterWarming;
    // Calls passed on to the editor that it has not answered yet.
    std::size_t openCalls = 0;
    // Answers of calls refused here, run together once the page's messages of this turn are read.
    std::string refusals;
};

Helper helper;

// The processes a process started, as /proc tells them.
std::vector<pid_t> childProcessesOf (const std::string& process)
{
    std::vector<pid_t> children;
    const auto tasksFolder = "/proc/" + process + "/task";
    if (DIR* tasks = ::opendir (tasksFolder.c_str()))
    {
        while (const dirent* task = ::readdir (tasks))
        {
            if (task->d_name[0] == '.')
                continue;
            std::ifstream list (tasksFolder + "/" + std::string (task->d_name) + "/children");
            for (pid_t pid = 0; list >> pid;)
                children.push_back (pid);
        }
        ::closedir (tasks);
    }
    return children;
}

std::vector<pid_t> childProcesses()
{
    return childProcessesOf ("self");
}

void quit()
{
    if (! helper.quitting)
    {
        helper.quitting = true;
        if (gtk_main_level() > 0)
            gtk_main_quit();
    }
}

// The editor always reads, so a blocking send only waits while it catches up; a closed editor
// answers with an error and the helper ends.
void send (wire::Type type, std::vector<std::string> fields)
{
    if (helper.quitting)
        return;

    const auto bytes = wire::encode ({ type, std::move (fields) });
    // Only a call may be large (the editor refuses one too large with an answer); anything else
    // past its bound is the page's doing and would end the connection.
    if (type != wire::Type::call && bytes.size() > wire::maxOtherMessageBytes)
        return;
    std::size_t done = 0;
    while (done < bytes.size())
    {
        const auto n = ::send (helper.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0)
        {
            done += static_cast<std::size_t> (n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            pollfd p { helper.fd, POLLOUT, 0 };
            ::poll (&p, 1, -1);
            continue;
        }
        quit();
        return;
    }
}

std::string nextRequestId()
{
    return std::to_string (helper.nextRequest++);
}

//==============================================================================
// The status numbers the editor's load bookkeeping knows: 9 an aborted connection (tried again
// without an error page), 14 a cancelled load (counts as finished), the rest shown as errors.
int errorStatus (const GError* error)
{
    if (error->domain == WEBKIT_NETWORK_ERROR)
    {
        switch (error->code)
        {
            case WEBKIT_NETWORK_ERROR_CANCELLED: return 14;
            case WEBKIT_NETWORK_ERROR_TRANSPORT: return 9;
            default:                             return 16;
        }
    }
    if (error->domain == WEBKIT_POLICY_ERROR && error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)
        return 14;
    if (error->domain == G_IO_ERROR)
    {
        switch (error->code)
        {
            case G_IO_ERROR_CANCELLED:           return 14;
            case G_IO_ERROR_CONNECTION_REFUSED:  return 12;
            case G_IO_ERROR_HOST_NOT_FOUND:      return 13;
            case G_IO_ERROR_TIMED_OUT:           return 7;
            case G_IO_ERROR_HOST_UNREACHABLE:
            case G_IO_ERROR_NETWORK_UNREACHABLE: return 6;
            case G_IO_ERROR_CONNECTION_CLOSED:   return 9;   // also G_IO_ERROR_BROKEN_PIPE
            default:                             return 16;
        }
    }
    if (error->domain == SOUP_HTTP_ERROR)
    {
        switch (error->code)
        {
            case SOUP_STATUS_CANCELLED:           return 14;
            case SOUP_STATUS_CANT_RESOLVE:
            case SOUP_STATUS_CANT_RESOLVE_PROXY:  return 13;
            case SOUP_STATUS_CANT_CONNECT:
            case SOUP_STATUS_CANT_CONNECT_PROXY:  return 12;
            case SOUP_STATUS_SSL_FAILED:          return 5;
            case SOUP_STATUS_IO_ERROR:            return 9;
            case SOUP_STATUS_MALFORMED:           return 8;
            case SOUP_STATUS_TOO_MANY_REDIRECTS:  return 15;
            default:                              return 16;
        }
    }
    if (error->domain == G_TLS_ERROR)
        return 5;
    return 16;
}

gboolean onDecidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    {
        webkit_policy_decision_ignore (decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;

    auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
    auto* request = webkit_navigation_action_get_request (action);
    const char* uri = webkit_uri_request_get_uri (request);
    if (helper.warming)
    {
        // Only the helper's own empty page loads before the editor has asked for anything.
        if (uri != nullptr && std::strcmp (uri, "about:blank") == 0)
            webkit_policy_decision_use (decision);
        else
            webkit_policy_decision_ignore (decision);
        return TRUE;
    }

    // Every navigation waits for the editor's answer.
    const auto id = nextRequestId();
    helper.decisions[id] = WEBKIT_POLICY_DECISION (g_object_ref (decision));
    send (wire::Type::navigation, { id, uri != nullptr ? uri : "" });
    return TRUE;
}

void endWarming()
{
    helper.warming = false;
    if (! helper.addressAfterWarming.empty())
        webkit_web_view_load_uri (helper.view, std::exchange (helper.addressAfterWarming, {}).c_str());
}

void startPinging();

void onLoadChanged (WebKitWebView* view, WebKitLoadEvent event, gpointer)
{
    if (helper.warming)
    {
        // The editor hears nothing of the empty page.
        if (event == WEBKIT_LOAD_FINISHED)
            endWarming();
        return;
    }
    if (event == WEBKIT_LOAD_STARTED)
    {
        helper.loadFailed = false;
        meters::forget();
    }
    else if (event == WEBKIT_LOAD_COMMITTED)
        startPinging();
    else if (event == WEBKIT_LOAD_FINISHED && ! helper.loadFailed)
    {
        const char* uri = webkit_web_view_get_uri (view);
        send (wire::Type::loadFinished, { uri != nullptr ? uri : "" });
    }
}

gboolean onLoadFailed (WebKitWebView*, WebKitLoadEvent, const char* failingUri, GError* error, gpointer)
{
    if (helper.warming)
        return TRUE;   // load-changed still ends the empty page's load
    const int status = errorStatus (error);
    if (status == 14)
        return TRUE;   // reported as finished by load-changed

    helper.loadFailed = true;
    send (wire::Type::loadFailed, { failingUri != nullptr ? failingUri : "", "Error code: " + std::to_string (status) });
    return TRUE;   // the editor decides whether an error page is shown
}

void onProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer)
{
    meters::forget();
    if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        send (wire::Type::stopped, { reason == WEBKIT_WEB_PROCESS_CRASHED ? "the page's process crashed" : "the page's process ran out of memory" });
}

//==============================================================================
// A page whose script never returns (a loop) would freeze its window for good: the helper asks the
// page to run an empty script every second, and a page that has not run it after several seconds
// is ended and told to the editor like a page whose process died, so the editor starts it again.
// A page process stopped by a signal or held by a debugger is waited for.
constexpr guint pingIntervalMs = 1000;
constexpr gint64 unansweredLimitUs = 5 * G_USEC_PER_SEC;

struct Ping
{
    bool started = false, waiting = false, gaveUp = false;
    gint64 sentAt = 0;
};

Ping ping;

bool pageProcessIsHeld()
{
    std::vector<pid_t> below = childProcesses();
    for (std::size_t i = 0; i < below.size(); ++i)
    {
        const auto pid = std::to_string (below[i]);
        for (const auto child : childProcessesOf (pid))
            below.push_back (child);

        // "pid (name) state ...": the name may hold spaces and parentheses, the state follows the last ")".
        std::ifstream statFile ("/proc/" + pid + "/stat");
        const std::string stat ((std::istreambuf_iterator<char> (statFile)), std::istreambuf_iterator<char>());
        const auto nameEnd = stat.rfind (')');
        const auto nameStart = stat.find ('(');
        if (nameStart == std::string::npos || nameEnd == std::string::npos || nameEnd + 2 >= stat.size())
            continue;
        const auto name = stat.substr (nameStart + 1, nameEnd - nameStart - 1);
        const char state = stat[nameEnd + 2];
        if (name.rfind ("WebKitWebProces", 0) == 0 && (state == 'T' || state == 't'))
            return true;
    }
    return false;
}

void onPingRun (GObject* view, GAsyncResult* result, gpointer)
{
    // Run, or failed because the page's process is gone: either way an answer.
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (view), result, nullptr))
        g_object_unref (value);
    ping.waiting = false;
}

gboolean onPingDue (gpointer)
{
    if (helper.quitting || ping.gaveUp)
        return G_SOURCE_REMOVE;

    const auto now = g_get_monotonic_time();
    if (! ping.waiting)
    {
        ping.waiting = true;
        ping.sentAt = now;
        webkit_web_view_evaluate_javascript (helper.view, "0", -1, nullptr, nullptr, nullptr, onPingRun, nullptr);
        return G_SOURCE_CONTINUE;
    }
    // Held time does not count: a page let go gets the whole limit to answer from then on.
    if (pageProcessIsHeld())
    {
        ping.sentAt = now;
        return G_SOURCE_CONTINUE;
    }
    if (now - ping.sentAt < unansweredLimitUs)
        return G_SOURCE_CONTINUE;

    ping.gaveUp = true;
    send (wire::Type::stopped, { "the page stopped answering" });
    webkit_web_view_terminate_web_process (helper.view);
    return G_SOURCE_REMOVE;
}

// From the editor's first page on: before it there is no page to ask.
void startPinging()
{
    if (std::exchange (ping.started, true))
        return;
    g_timeout_add (pingIntervalMs, onPingDue, nullptr);
}

GtkWidget* onCreateWindow (WebKitWebView*, WebKitNavigationAction*, gpointer)
{
    return nullptr;   // no second window
}

std::string jsStringLiteral (const std::string& text)
{
    std::string literal = "\"";
    for (const char c : text)
    {
        if (c == '"' || c == '\\')
            literal += '\\';
        if (c == '\n')
            literal += "\\n";
        else if (c == '\r')
            literal += "\\r";
        else
            literal += c;
    }
    return literal + "\"";
}

void runRefusals()
{
    if (helper.refusals.empty())
        return;
    const auto script = std::exchange (helper.refusals, {});
    webkit_web_view_evaluate_javascript (helper.view, script.data(), static_cast<gssize> (script.size()),
                                         nullptr, nullptr, nullptr, nullptr, nullptr);
}

// A call the editor would refuse unread is answered here, and never crosses the socket. A page
// that calls in a loop is answered in batches.
void refuseCall (const std::string& id, const std::string& error)
{
    if (helper.refusals.empty())
        g_idle_add (+[] (gpointer) { runRefusals(); return G_SOURCE_REMOVE; }, nullptr);
    helper.refusals += "window.__lumivarexNative&&window.__lumivarexNative.resolve(" + jsStringLiteral (id) + ","
                       + jsStringLiteral (wire::refusalReply (error)) + ");\n";
    constexpr std::size_t batchBytes = 64 * 1024;
    if (helper.refusals.size() >= batchBytes)
        runRefusals();
}

void forwardCall (JSCValue* value)
{
    gsize length = 0;
    GBytes* bytes = jsc_value_to_string_as_bytes (value);
    const auto* data = static_cast<const char*> (g_bytes_get_data (bytes, &length));
    const std::string_view text (data != nullptr ? data : "", length);
    // Without an id there is nothing to answer: such a call goes nowhere.
    if (const auto check = wire::checkCall (text, helper.maxCallBytes); ! check.id.empty())
    {
        if (! check.error.empty())
            refuseCall (check.id, check.error);
        else if (helper.openCalls >= wire::maxOpenCalls)
            refuseCall (check.id, wire::tooManyCallsError);
        else
        {
            ++helper.openCalls;
            send (wire::Type::call, { std::string (text) });
        }
    }
    g_bytes_unref (bytes);
}

void forwardListening (JSCValue* names)
{
    std::string list;
    if (jsc_value_is_array (names))
    {
        JSCValue* lengthValue = jsc_value_object_get_property (names, "length");
        const auto count = std::min<gint32> (jsc_value_to_int32 (lengthValue), static_cast<gint32> (wire::maxListenedNames));
        g_object_unref (lengthValue);
        for (gint32 i = 0; i < count; ++i)
        {
            JSCValue* name = jsc_value_object_get_property_at_index (names, static_cast<guint> (i));
            // The length is asked first, so a long name is never copied out of the page.
            JSCValue* nameLength = jsc_value_is_string (name) ? jsc_value_object_get_property (name, "length") : nullptr;
            const bool fits = nameLength != nullptr && jsc_value_to_int32 (nameLength) >= 0
                              && static_cast<std::size_t> (jsc_value_to_int32 (nameLength)) <= wire::maxListenedNameLength;
            if (nameLength != nullptr)
                g_object_unref (nameLength);
            if (fits)
            {
                gchar* text = jsc_value_to_string (name);
                if (std::strchr (text, '\n') == nullptr)
                    list += std::string (list.empty() ? "" : "\n") + text;
                g_free (text);
            }
            g_object_unref (name);
        }
    }
    send (wire::Type::listening, { list });
}

void handBackScope();

void onScriptMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    JSCValue* value = webkit_javascript_result_get_js_value (result);
    if (jsc_value_is_string (value))
    {
        forwardCall (value);
        return;
    }
    if (jsc_value_is_object (value) && jsc_value_object_has_property (value, "listening"))
    {
        JSCValue* names = jsc_value_object_get_property (value, "listening");
        forwardListening (names);
        g_object_unref (names);
    }
    if (jsc_value_is_object (value) && jsc_value_object_has_property (value, "meters"))
    {
        JSCValue* spec = jsc_value_object_get_property (value, "meters");
        meters::place (spec);
        g_object_unref (spec);
        if (! meters::placed())
            handBackScope();
    }
}

void onSchemeRequest (WebKitURISchemeRequest* request, gpointer)
{
    const auto id = nextRequestId();
    helper.requests[id] = WEBKIT_URI_SCHEME_REQUEST (g_object_ref (request));
    const char* uri = webkit_uri_scheme_request_get_uri (request);
    send (wire::Type::resourceRequest, { id, uri != nullptr ? uri : "" });
}

//==============================================================================
void answerNavigation (const wire::Message& m)
{
    const auto it = helper.decisions.find (m.field (0));
    if (it == helper.decisions.end())
        return;
    if (m.field (1) == "1")
        webkit_policy_decision_use (it->second);
    else
        webkit_policy_decision_ignore (it->second);
    g_object_unref (it->second);
    helper.decisions.erase (it);
}

void answerResource (const wire::Message& m)
{
    const auto it = helper.requests.find (m.field (0));
    if (it == helper.requests.end())
        return;

    const bool found = m.field (1) == "1";
    const auto& body = m.field (3);
    GBytes* bytes = g_bytes_new (body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes (bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new (stream, static_cast<gint64> (body.size()));
    webkit_uri_scheme_response_set_status (response, found ? 200 : 404, found ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type (response, m.field (2).empty() ? "text/plain" : m.field (2).c_str());
    if (! helper.contentPolicy.empty())
    {
        // The page reaches nothing but what the editor allows, whatever it asks for.
        SoupMessageHeaders* headers = soup_message_headers_new (SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append (headers, "Content-Security-Policy", helper.contentPolicy.c_str());
        webkit_uri_scheme_response_set_http_headers (response, headers);   // takes the headers
    }
    webkit_uri_scheme_request_finish_with_response (it->second, response);

    g_object_unref (response);
    g_object_unref (stream);
    g_bytes_unref (bytes);
    g_object_unref (it->second);
    helper.requests.erase (it);
}

// Scripts that arrive together run as one evaluation, in their order; each is fenced so one
// that throws does not stop the next.
struct ScriptBatch
{
    std::string text;
    unsigned count = 0;
};

// The editor paces what it sends by what the page has run: it is told once a batch has run, or
// could not run (the page's process gone).
void onScriptsRun (GObject* view, GAsyncResult* result, gpointer count)
{
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (view), result, nullptr))
        g_object_unref (value);
    send (wire::Type::evaluated, { std::to_string (GPOINTER_TO_UINT (count)) });
}

void runScripts (ScriptBatch& batch)
{
    if (batch.count == 0)
        return;
    webkit_web_view_evaluate_javascript (helper.view, batch.text.data(), static_cast<gssize> (batch.text.size()),
                                         nullptr, nullptr, nullptr, onScriptsRun, GUINT_TO_POINTER (batch.count));
    batch = {};
}

// A stream is a snapshot of what the page draws: of each, only the newest that came in since the
// page's last frame is run, at most once a frame (two ticks of the editor's 33 ms timer, the rate
// the page draws at). Each run costs WebKit's processes a message each way, a script and a
// repaint, far more than the editor's end, so what would be drawn over unseen never crosses.
// One constant function runs them, compiled once, the event given as its arguments.
constexpr gint64 streamFrameUs = 66 * 1000;
constexpr const char* emitFunction = "window.__lumivarexNative&&window.__lumivarexNative.emit(name,text)";

struct LatestStream
{
    std::string name, text;
    unsigned count = 0;   // the messages it stands for, acknowledged together once it has run
};

struct StreamFrames
{
    std::vector<std::pair<std::string, LatestStream>> waiting;   // by key, in the order first seen
    gint64 lastRun = 0;
    guint timer = 0;
};

StreamFrames streams;

void onStreamRun (GObject* view, GAsyncResult* result, gpointer count)
{
    if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish (WEBKIT_WEB_VIEW (view), result, nullptr))
        g_object_unref (value);
    send (wire::Type::evaluated, { std::to_string (GPOINTER_TO_UINT (count)) });
}

void emitStream (const std::string& name, const std::string& text, GAsyncReadyCallback done, unsigned count)
{
    GVariantBuilder arguments;
    g_variant_builder_init (&arguments, G_VARIANT_TYPE ("a{sv}"));
    g_variant_builder_add (&arguments, "{sv}", "name", g_variant_new_string (name.c_str()));
    g_variant_builder_add (&arguments, "{sv}", "text", g_variant_new_string (text.c_str()));
    webkit_web_view_call_async_javascript_function (helper.view, emitFunction, -1, g_variant_builder_end (&arguments), nullptr, nullptr,
                                                    nullptr, done, GUINT_TO_POINTER (count));
}

// The page draws its own meters again from the newest scope drawn here.
void handBackScope()
{
    const auto newest = meters::takeUnseen();
    if (! newest.empty() && g_utf8_validate (newest.data(), static_cast<gssize> (newest.size()), nullptr))
        emitStream ("stream/scope", newest, nullptr, 0);
}

void runStream (LatestStream& stream)
{
    if (stream.name == "stream/scope" && meters::show (stream.text))
    {
        send (wire::Type::evaluated, { std::to_string (stream.count) });
        return;
    }
    if (g_utf8_validate (stream.text.data(), static_cast<gssize> (stream.text.size()), nullptr)
        && g_utf8_validate (stream.name.data(), static_cast<gssize> (stream.name.size()), nullptr))
    {
        emitStream (stream.name, stream.text, onStreamRun, stream.count);
        return;
    }
    // Nothing the editor sends, but what cannot be an argument still counts as run.
    send (wire::Type::evaluated, { std::to_string (stream.count) });
}

gboolean runStreamFrame (gpointer)
{
    streams.timer = 0;
    streams.lastRun = g_get_monotonic_time();
    for (auto& [key, stream] : std::exchange (streams.waiting, {}))
        runStream (stream);
    return G_SOURCE_REMOVE;
}

void holdStream (const wire::Message& m)
{
    const auto& key = m.field (2);
    auto it = std::find_if (streams.waiting.begin(), streams.waiting.end(), [&key] (const auto& entry) { return entry.first == key; });
    if (it == streams.waiting.end())
        it = streams.waiting.insert (streams.waiting.end(), { key, {} });
    it->second.name = m.field (0);
    it->second.text = m.field (1);
    ++it->second.count;

    if (streams.timer == 0)
    {
        const auto due = streams.lastRun + streamFrameUs - g_get_monotonic_time();
        streams.timer = g_timeout_add (due > 0 ? static_cast<guint> ((due + 999) / 1000) : 0, runStreamFrame, nullptr);
    }
}

void handle (const wire::Message& m, ScriptBatch& scripts)
{
    if (m.type == wire::Type::reply && helper.openCalls > 0)
        --helper.openCalls;
    if (m.type == wire::Type::event && ! m.field (2).empty())
    {
        holdStream (m);
        return;
    }
    if (m.type == wire::Type::script || m.type == wire::Type::reply || m.type == wire::Type::event)
    {
        scripts.text += "try{";
        if (m.type == wire::Type::event)
            scripts.text += "window.__lumivarexNative&&window.__lumivarexNative.emit(" + jsStringLiteral (m.field (0)) + ","
                            + jsStringLiteral (m.field (1)) + ")";
        else
            scripts.text += m.field (0);
        scripts.text += "\n}catch(e){}\n";
        ++scripts.count;
        return;
    }

    runScripts (scripts);
    switch (m.type)
    {
        case wire::Type::navigate:
            if (helper.warming)
                helper.addressAfterWarming = m.field (0);
            else
                webkit_web_view_load_uri (helper.view, m.field (0).c_str());
            break;
        case wire::Type::navigationAnswer:  answerNavigation (m); break;
        case wire::Type::resource:          answerResource (m); break;
        case wire::Type::errorPage:         webkit_web_view_load_alternate_html (helper.view, m.field (1).c_str(), m.field (0).c_str(), nullptr); break;
        default:                            break;   // the helper's own messages
    }
}

gboolean onSocket (gint, GIOCondition, gpointer)
{
    char buffer[65536];
    for (;;)
    {
        const auto n = ::recv (helper.fd, buffer, sizeof (buffer), MSG_DONTWAIT);
        if (n > 0)
        {
            helper.reader.append (buffer, static_cast<std::size_t> (n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        quit();   // the editor closed its end, or went away
        break;
    }

    ScriptBatch scripts;
    while (! helper.quitting)
    {
        auto message = helper.reader.next();
        if (! message)
            break;
        handle (*message, scripts);
    }
    if (! helper.quitting)
        runScripts (scripts);

    if (helper.reader.failed())
        quit();
    return helper.quitting ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

// Every process below this one, deepest first: WebKit's own processes, the sandbox around its page
// process and whatever that left behind (adopted here, as this helper reaps for its orphans).
std::vector<pid_t> descendantProcesses()
{
    std::vector<pid_t> found = childProcesses();
    for (std::size_t i = 0; i < found.size(); ++i)
        for (const auto pid : childProcessesOf (std::to_string (found[i])))
            found.push_back (pid);
    std::reverse (found.begin(), found.end());
    return found;
}

// WebKit's own processes are children of this one: they are asked to stop and waited for here,
// so none outlives the helper and none is left for the host's init to reap. The sandbox's own
// first process ignores a polite request and the page process inside it may never notice that the
// helper went (a page stuck in its script): after the grace, everything below is killed.
void endChildProcesses()
{
    for (const auto pid : childProcesses())
        ::kill (pid, SIGTERM);

    constexpr int graceMs = 1000, stepMs = 5, giveUpMs = 10000;
    for (int waited = 0; waited < giveUpMs; waited += stepMs)
    {
        while (::waitpid (-1, nullptr, WNOHANG) > 0)
        {
        }
        if (childProcesses().empty())
            break;
        if (waited >= graceMs)
            for (const auto pid : descendantProcesses())
                ::kill (pid, SIGKILL);
        ::usleep (stepMs * 1000);
    }
}

// The host can die without closing the editor (killed, or crashed): the helper then ends by
// itself, and everything below it with it. It watches the host process itself rather than only
// its end of the socket. Orphans of WebKit's processes come to this helper rather than to init,
// so that it can end them too.
gboolean onHostGone (gint, GIOCondition, gpointer)
{
    quit();
    return G_SOURCE_REMOVE;
}

gboolean checkHost (gpointer host)
{
    if (::getppid() == static_cast<pid_t> (GPOINTER_TO_INT (host)))
        return G_SOURCE_CONTINUE;
    quit();
    return G_SOURCE_REMOVE;
}

void watchTheHost()
{
    ::prctl (PR_SET_CHILD_SUBREAPER, 1);
    const auto host = ::getppid();
    const int hostFd = static_cast<int> (::syscall (SYS_pidfd_open, host, 0));
    if (hostFd >= 0)
        g_unix_fd_add (hostFd, G_IO_IN, onHostGone, nullptr);
    else
        g_timeout_add (250, checkHost, GINT_TO_POINTER (host));   // a kernel without process descriptors
    // Gone before the watch began.
    if (::getppid() != host)
        quit();
}

// The editor's window can vanish before the editor tells the helper to end (a host closes its
// window first): GTK then still talks to the embedder's window and gets BadWindow, which it
// would treat as fatal. Those are expected here; every other error goes to GTK as before.
XErrorHandler gtkErrorHandler = nullptr;

int onXError (Display* display, XErrorEvent* error)
{
    if (error->error_code == BadWindow || error->error_code == BadDrawable)
        return 0;
    return gtkErrorHandler != nullptr ? gtkErrorHandler (display, error) : 0;
}

//==============================================================================
struct Arguments
{
    int fd = -1;
    std::size_t maxCallBytes = wire::maxCallBytes;
    std::string scheme, dataFolder, contentPolicy;
    GdkRGBA background { 1.0, 1.0, 1.0, 1.0 };
    bool check = false;
    bool warm = false;
};

bool parse (int argc, char** argv, Arguments& args)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string name = argv[i];
        if (name == "--check" || name == "--warm")
        {
            (name == "--check" ? args.check : args.warm) = true;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        if (name == "--fd")
            args.fd = std::atoi (value.c_str());
        else if (name == "--scheme")
            args.scheme = value;
        else if (name == "--data-folder")
            args.dataFolder = value;
        else if (name == "--background")
            gdk_rgba_parse (&args.background, ("#" + value).c_str());
        else if (name == "--content-policy")
            args.contentPolicy = value;
        else if (name == "--max-call-bytes")
            args.maxCallBytes = std::min<std::size_t> (std::strtoull (value.c_str(), nullptr, 10), wire::maxCallBytes);
        else
            return false;
    }
    return args.check || (args.fd >= 0 && ! args.scheme.empty() && ! args.dataFolder.empty());
}

// Of what the helper was started with, only the editor's socket stays, and no process it starts
// inherits even that: WebKit's processes, which run the page, must not reach the editor's
// native functions past the helper.
void closeDescriptorsOnExec()
{
    DIR* open = ::opendir ("/proc/self/fd");
    if (open == nullptr)
        return;
    const int own = ::dirfd (open);
    while (const dirent* entry = ::readdir (open))
    {
        const int fd = std::atoi (entry->d_name);
        if (entry->d_name[0] == '.' || fd <= STDERR_FILENO || fd == own)
            continue;
        const int flags = ::fcntl (fd, F_GETFD);
        if (flags >= 0)
            ::fcntl (fd, F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir (open);
}

// WebKit confines its processes with bubblewrap where the system lets it make namespaces; where
// it cannot, a sandboxed WebKit could not start its processes at all. The trial run starts first
// thing and is waited for only when the web context is made, so it adds no time of its own to
// the editor's start.
class SandboxTrial
{
public:
    explicit SandboxTrial (bool wanted)
    {
        if (! wanted || ::access (BUBBLEWRAP, X_OK) != 0 || ::access (DBUS_PROXY, X_OK) != 0)
            return;
        const char* argv[] = { BUBBLEWRAP, "--ro-bind", "/", "/", "--unshare-all", "--die-with-parent", "/bin/true", nullptr };
        started = g_spawn_async (nullptr, const_cast<gchar**> (argv), nullptr,
                                 static_cast<GSpawnFlags> (G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                                 nullptr, nullptr, &pid, nullptr);
    }

    bool works()
    {
        if (! started)
            return false;
        started = false;
        int status = 0;
        pid_t ended;
        do
            ended = ::waitpid (pid, &status, 0);
        while (ended < 0 && errno == EINTR);
        return ended == pid && WIFEXITED (status) && WEXITSTATUS (status) == 0;
    }

private:
    bool started = false;
    GPid pid = 0;
};

// Composited pages are drawn with GL; without a GPU that is a software renderer that keeps
// several cores busy for a page that hardly changes.
bool hasGpu()
{
    bool found = false;
    if (DIR* devices = ::opendir ("/dev/dri"))
    {
        while (const dirent* entry = ::readdir (devices))
            found = found || std::strncmp (entry->d_name, "renderD", 7) == 0;
        ::closedir (devices);
    }
    const char* software = std::getenv ("LIBGL_ALWAYS_SOFTWARE");
    return found && (software == nullptr || std::strcmp (software, "1") != 0);
}

WebKitWebView* makeView (const Arguments& args, bool sandboxed)
{
    const auto cacheFolder = args.dataFolder + "/cache";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new ("base-data-directory", args.dataFolder.c_str(),
                                                                      "base-cache-directory", cacheFolder.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager (data);
    g_object_unref (data);
    if (sandboxed)
        webkit_web_context_set_sandbox_enabled (context, TRUE);

    webkit_web_context_register_uri_scheme (context, args.scheme.c_str(), onSchemeRequest, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager (context);
    webkit_security_manager_register_uri_scheme_as_secure (security, args.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled (security, args.scheme.c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new (pageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script (content, script);
    webkit_user_script_unref (script);
    g_signal_connect (content, "script-message-received::lumivarex", G_CALLBACK (onScriptMessage), nullptr);
    webkit_user_content_manager_register_script_message_handler (content, "lumivarex");

    auto* view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref (content);
    g_object_unref (context);

    webkit_web_view_set_background_color (view, &args.background);
    if (! hasGpu())
        webkit_settings_set_hardware_acceleration_policy (webkit_web_view_get_settings (view), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect (view, "decide-policy", G_CALLBACK (onDecidePolicy), nullptr);
    g_signal_connect (view, "load-changed", G_CALLBACK (onLoadChanged), nullptr);
    g_signal_connect (view, "load-failed", G_CALLBACK (onLoadFailed), nullptr);
    g_signal_connect (view, "web-process-terminated", G_CALLBACK (onProcessTerminated), nullptr);
    g_signal_connect (view, "create", G_CALLBACK (onCreateWindow), nullptr);
    return view;
}
} // namespace

int main (int argc, char** argv)
{
    closeDescriptorsOnExec();

    Arguments args;
    if (! parse (argc, argv, args))
    {
        std::fprintf (stderr, "LumivarexWebView: started with unknown arguments\n");
        return 2;
    }
    SandboxTrial sandboxTrial (! args.check);

    // WebKit's sandbox lets the page's process write in the user's cache folder (for shader and
    // media caches): this web view's own data folder stands in for it, so the page reaches
    // nothing of what other programs keep there. Set before GLib first asks for it.
    if (! args.check)
    {
        const auto userCache = args.dataFolder + "/user-cache";
        g_mkdir_with_parents (userCache.c_str(), 0700);
        g_setenv ("XDG_CACHE_HOME", userCache.c_str(), TRUE);
    }

    // The editor embeds an X window, whatever display server the session prefers.
    gdk_set_allowed_backends ("x11");
    if (! gtk_init_check (nullptr, nullptr))
    {
        if (! args.check)
            std::fprintf (stderr, "LumivarexWebView: cannot open the display\n");
        return 3;
    }
    if (args.check)
        return webkit_get_major_version() >= 2 ? 0 : 4;

    gtkErrorHandler = XSetErrorHandler (onXError);

    // Overlay scrollbars show themselves on every load and fade out over seconds, and without a
    // GPU each step of that is a repaint of the page in both of WebKit's processes: seconds of CPU
    // for a page that does nothing. Classic scrollbars are drawn once.
    g_object_set (gtk_settings_get_default(), "gtk-overlay-scrolling", FALSE, nullptr);

    watchTheHost();

    helper.fd = args.fd;
    helper.maxCallBytes = args.maxCallBytes;
    helper.contentPolicy = args.contentPolicy;
    g_unix_fd_add (helper.fd, static_cast<GIOCondition> (G_IO_IN | G_IO_HUP | G_IO_ERR), onSocket, nullptr);

    const bool sandboxed = sandboxTrial.works();
    helper.view = makeView (args, sandboxed);
    helper.plug = gtk_plug_new (0);
    gtk_container_add (GTK_CONTAINER (helper.plug), meters::wrap (GTK_WIDGET (helper.view)));
    g_signal_connect (helper.plug, "destroy", G_CALLBACK (+[] (GtkWidget*, gpointer) { quit(); }), nullptr);
    gtk_widget_show_all (helper.plug);
    if (args.warm)
    {
        helper.warming = true;
        webkit_web_view_load_uri (helper.view, "about:blank");
    }

    // The window and its embedding info are still in this side's X buffer: the editor, told the
    // window's id first, would embed a window the server does not have yet and show nothing.
    gdk_display_sync (gtk_widget_get_display (helper.plug));
    send (wire::Type::ready, { std::to_string (static_cast<unsigned long> (gtk_plug_get_id (GTK_PLUG (helper.plug)))) });
    if (! helper.quitting)
        gtk_main();

    // Open questions are answered "no" so WebKit lets go of them; the page's process goes first.
    for (auto& [id, decision] : helper.decisions)
    {
        webkit_policy_decision_ignore (decision);
        g_object_unref (decision);
    }
    for (auto& [id, request] : helper.requests)
    {
        GError* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_CANCELLED, "the editor closed");
        webkit_uri_scheme_request_finish_error (request, error);
        g_error_free (error);
        g_object_unref (request);
    }
    ::close (helper.fd);
    endChildProcesses();
    return 0;
}
