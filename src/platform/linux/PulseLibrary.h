#pragma once

#include "platform/linux/DynamicLibrary.h"

#include <pulse/pulseaudio.h>

// The functions of the sound server's client library that this program calls, loaded at their first use instead
// of with the program: libpulse and the codec libraries it brings (libsndfile, FLAC, Vorbis, mpg123, LAME) would
// otherwise be mapped and relocated by every start, before the tray icon. Any thread.
#define QUILLON_PULSE_FUNCTIONS(X) \
    X(pa_channel_map_init_extend) \
    X(pa_context_connect) \
    X(pa_context_disconnect) \
    X(pa_context_errno) \
    X(pa_context_get_server_info) \
    X(pa_context_get_source_info_by_name) \
    X(pa_context_get_source_info_list) \
    X(pa_context_get_state) \
    X(pa_context_new_with_proplist) \
    X(pa_context_rttime_new) \
    X(pa_context_set_state_callback) \
    X(pa_context_set_subscribe_callback) \
    X(pa_context_subscribe) \
    X(pa_context_unref) \
    X(pa_operation_cancel) \
    X(pa_operation_get_state) \
    X(pa_operation_set_state_callback) \
    X(pa_operation_unref) \
    X(pa_proplist_free) \
    X(pa_proplist_new) \
    X(pa_proplist_sets) \
    X(pa_rtclock_now) \
    X(pa_sample_spec_valid) \
    X(pa_stream_connect_record) \
    X(pa_stream_disconnect) \
    X(pa_stream_drop) \
    X(pa_stream_get_state) \
    X(pa_stream_new_with_proplist) \
    X(pa_stream_peek) \
    X(pa_stream_readable_size) \
    X(pa_stream_set_read_callback) \
    X(pa_stream_set_state_callback) \
    X(pa_stream_unref) \
    X(pa_threaded_mainloop_free) \
    X(pa_threaded_mainloop_get_api) \
    X(pa_threaded_mainloop_lock) \
    X(pa_threaded_mainloop_new) \
    X(pa_threaded_mainloop_set_name) \
    X(pa_threaded_mainloop_signal) \
    X(pa_threaded_mainloop_start) \
    X(pa_threaded_mainloop_stop) \
    X(pa_threaded_mainloop_unlock) \
    X(pa_threaded_mainloop_wait) \
    X(pa_usec_to_bytes)

struct PulseLibrary {
    QUILLON_LIBRARY_TABLE(QUILLON_PULSE_FUNCTIONS)

    static constexpr const char *kSoname = "libpulse.so.0";
    // The library, loaded by the first call; null when it or one of its functions is missing (said once in the
    // log), as on a desktop without the client library.
    static const PulseLibrary *get();
};
