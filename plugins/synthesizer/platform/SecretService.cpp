/*
 * Keeps named secrets in the desktop's secret service through libsecret, behind an interface whose
 * current implementation can be swapped. Callers take the store from getSecretStore and call it
 * directly; one mutex guards which store is current, not the calls made on it. Every call on the
 * desktop store blocks until it is answered or fails, and errors are turned into false or nothing,
 * never passed on.
 */
#include "platform/SecretService.h"
#include "platform/SystemText.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <mutex>

namespace lumivarex::platform
{
namespace
{
constexpr const char* attributeName = "name";
constexpr gint ownerQueryTimeoutMs = 1000;

const SecretSchema& schema()
{
    // Built once on first use. The zeroed value leaves the attribute after "name" null, which is
    // how libsecret finds the end of the list.
    static const SecretSchema s = []
    {
        SecretSchema made {};
        made.name = "com.lumivarex.Synthesizer";
        made.flags = SECRET_SCHEMA_NONE;
        made.attributes[0].name = attributeName;
        made.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return made;
    }();
    return s;
}

/** True when the session bus can be reached without starting one: an address in the environment
    or the session's own socket. (Without either, the bus library would launch a bus.) */
bool sessionBusIsThere()
{
    if (const char* address = std::getenv ("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != 0)
        return true;
    const char* runtime = std::getenv ("XDG_RUNTIME_DIR");
    return runtime != nullptr && *runtime != 0 && juce::File (textFromSystem (runtime)).getChildFile ("bus").exists();
}

class DesktopSecretService final : public SecretStore
{
public:
    bool isRunning() override
    {
        // Comes first because g_bus_get_sync may launch a bus when none can be reached.
        if (! sessionBusIsThere())
            return false;
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus == nullptr)
        {
            g_clear_error (&error);
            return false;
        }
        // Asked of the bus itself, so a service that is not running is not started by the question.
        GVariant* reply = g_dbus_connection_call_sync (bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                       "NameHasOwner", g_variant_new ("(s)", "org.freedesktop.secrets"),
                                                       G_VARIANT_TYPE ("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                       ownerQueryTimeoutMs, nullptr, &error);
        // Drops only our reference to the shared connection, before the reply is examined, so both
        // ways out release it.
        g_object_unref (bus);
        if (reply == nullptr)
        {
            g_clear_error (&error);
            return false;
        }
        gboolean owned = FALSE;
        g_variant_get (reply, "(b)", &owned);
        g_variant_unref (reply);
        return owned != FALSE;
    }

    bool store (const juce::String& name, const juce::String& secret) override
    {
        GError* error = nullptr;
        const auto label = "Lumivarex Synthesizer: " + name;
        // The name is the only attribute, so storing under a name already kept updates that item.
        // The last null ends the attribute list.
        const gboolean stored = secret_password_store_sync (&schema(), SECRET_COLLECTION_DEFAULT, label.toRawUTF8(), secret.toRawUTF8(),
                                                            nullptr, &error, attributeName, name.toRawUTF8(), nullptr);
        g_clear_error (&error);
        return stored != FALSE;
    }

    std::optional<juce::String> lookup (const juce::String& name) override
    {
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync (&schema(), nullptr, &error, attributeName, name.toRawUTF8(), nullptr);
        // A failed query and a missing secret both leave the pointer null, so callers cannot tell
        // them apart.
        g_clear_error (&error);
        if (secret == nullptr)
            return std::nullopt;
        auto text = juce::String::fromUTF8 (secret);
        // libsecret's own free wipes the memory, so it must follow the copy into text.
        secret_password_free (secret);
        return text;
    }

    bool remove (const juce::String& name) override
    {
        GError* error = nullptr;
        secret_password_clear_sync (&schema(), nullptr, &error, attributeName, name.toRawUTF8(), nullptr);
        // The call's own result is also false when nothing matched, so the error decides: removing
        // an absent name succeeds.
        const bool ok = error == nullptr;
        g_clear_error (&error);
        return ok;
    }
};

std::mutex storeLock;

// Hands out a reference to the shared pointer itself, so storeLock must be held for as long as it
// is used.
std::shared_ptr<SecretStore>& currentStore()
{
    static std::shared_ptr<SecretStore> store = std::make_shared<DesktopSecretService>();
    return store;
}
} // namespace

std::shared_ptr<SecretStore> getSecretStore()
{
    // The pointer is copied under the lock, so a caller's store stays alive even if setSecretStore
    // replaces it meanwhile.
    const std::lock_guard<std::mutex> lock (storeLock);
    return currentStore();
}

void setSecretStore (std::shared_ptr<SecretStore> store)
{
    const std::lock_guard<std::mutex> lock (storeLock);
    currentStore() = std::move (store);
}
} // namespace lumivarex::platform
