#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct sqlite3;

namespace lumivarex
{
// One row of the progression list.
struct ProgressionInfo
{
    int64_t id = 0;
    juce::String name;
    int64_t updated = 0;   // milliseconds since 1970
};

// The web editor's chord progressions: named texts whose content only the page reads, kept in the
// tables "progressions" and "app_settings" of "lumivarex.db" through a connection of their own.
// Every operation returns its failure value at once while no connection is held, and every write
// reports whether its statement completed. One thread at a time uses the connection: the web
// functions post their work to the store's own thread (post), so a database that another
// connection holds never keeps the message thread waiting; the short busy timeout bounds how long
// that thread waits before a statement gives up.
class ProgressionStore
{
public:
    static constexpr int listLimit = 500;
    static constexpr int defaultBusyTimeoutMs = 250;
    // The most text a payload may hold; create and savePayload refuse more.
    static constexpr size_t maxPayloadBytes = 1024 * 1024;
    static constexpr const char* lastOpenKey = "last_open_progression_id";

    // The busy timeout is how long a statement waits for another connection's lock.
    explicit ProgressionStore (int busyTimeoutMs = defaultBusyTimeoutMs);
    // Waits for the posted work that runs, drops the rest and closes.
    ~ProgressionStore();

    // Runs `work` with this store on the store's own thread, after the work posted before it.
    void post (std::function<void (ProgressionStore&)> work);

    // Whether a payload of this text is within maxPayloadBytes.
    static bool isPayloadWithinLimit (const juce::String& payload) noexcept;

    ProgressionStore (const ProgressionStore&) = delete;
    ProgressionStore& operator= (const ProgressionStore&) = delete;

    // Opens databasePath() and runs the schema. False when the file cannot be opened (no
    // connection is held then) or the schema fails (the connection stays open). A held connection
    // is replaced.
    bool open();
    void close();
    bool isOpen() const { return db != nullptr; }

    // At most 500 rows, the most recently updated first.
    std::vector<ProgressionInfo> list();
    // The new row's id, or -1.
    int64_t create (const juce::String& name, const juce::String& payload);
    // Empty text when there is no such row or it cannot be read.
    juce::String loadPayload (int64_t id);
    // Each true only when a row with that id was changed.
    bool savePayload (int64_t id, const juce::String& payload);
    bool rename (int64_t id, const juce::String& name);
    bool remove (int64_t id);
    // A new row with the payload of `id` under `newName`; -1 when that payload is empty or missing.
    int64_t duplicate (int64_t id, const juce::String& newName);

    // The stored id's leading decimal digits; 0 when none is stored or it cannot be read.
    int64_t getLastOpenId();
    bool setLastOpenId (int64_t id);

private:
    bool changeOneRow (const char* sql, const juce::String& text, int64_t id);

    sqlite3* db = nullptr;
    int busyTimeoutMs;
    std::unique_ptr<juce::ThreadPool> worker;   // the store's own thread; message thread makes it
};
} // namespace lumivarex
