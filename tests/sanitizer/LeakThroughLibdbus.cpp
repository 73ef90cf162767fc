// A leak of ours in a callback that libdbus calls: the leak check must report it, whatever it leaves aside of
// libdbus's own allocations. libdbus's headers are not installed with its library, so the four functions used are
// declared here as its API gives them.
#include <cstdlib>

extern "C" {
struct DBusMessage;
using dbus_bool_t = unsigned int;
using dbus_int32_t = int;
using DBusFreeFunction = void (*)(void *memory);
DBusMessage *dbus_message_new_signal(const char *path, const char *iface, const char *name);
dbus_bool_t dbus_message_allocate_data_slot(dbus_int32_t *slot);
dbus_bool_t dbus_message_set_data(DBusMessage *message, dbus_int32_t slot, void *data, DBusFreeFunction free);
void dbus_message_unref(DBusMessage *message);
}

namespace {

void *volatile kept;

// Called by libdbus as the message goes: allocates and loses what it allocated.
void leakOfOurs(void *)
{
    kept = std::malloc(48);
    kept = nullptr;
}

} // namespace

int main()
{
    dbus_int32_t slot = -1;
    DBusMessage *message = dbus_message_new_signal("/tindral", "org.tindral.Test", "Gone");
    if (!message || !dbus_message_allocate_data_slot(&slot) || !dbus_message_set_data(message, slot, &slot, leakOfOurs))
        return 2;
    dbus_message_unref(message);
    return 0;
}
