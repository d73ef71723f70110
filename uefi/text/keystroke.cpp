/*
 * Waits for a key by racing the keyboard's event against a one-shot timer, which await_keystroke
 * creates, lends to race_against and closes whatever the outcome.
 */
#include "uefi/text/keystroke.h"

#include "uefi/firmware/services.h"

#include <iterator>

namespace {

// UEFI timers count in units of 100 ns.
constexpr uint64_t timer_ticks_per_microsecond = 10;

status race_against(event_handle timer, uint32_t microseconds, input_key* key)
{
    // The 64-bit constant widens the product: 3,600,000,000 microseconds make 36,000,000,000
    // ticks, too many for 32 bits.
    const uint64_t ticks = microseconds * timer_ticks_per_microsecond;
    if (const status set = boot().set_timer(timer, timer_delay::relative, ticks); failed(set))
        return set;

    simple_text_input_protocol* const keyboard = system_table->con_in;
    // The firmware checks events from index 0 up, so a key wins a tie with the timer.
    const event_handle events[] = {keyboard->wait_for_key, timer};
    size_t winner = 0;
    if (const status waited = boot().wait_for_event(std::size(events), events, &winner); failed(waited))
        return waited;
    return winner == 0 ? keyboard->read_key_stroke(keyboard, key) : status::timeout;
}

} // namespace

status await_keystroke(uint32_t microseconds, input_key* key)
{
    if (system_table->con_in == nullptr)
        return status::unsupported;

    event_handle timer = nullptr;
    if (const status created = boot().create_event(event_type::timer, 0, nullptr, nullptr, &timer); failed(created))
        return created;
    const status result = race_against(timer, microseconds, key);
    ignore(boot().close_event(timer));
    return result;
}
