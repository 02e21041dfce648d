/* The plumo plug-in interface: records, callback types and the two export families (plain C). */
#ifndef PLUMO_PLUMO_H
#define PLUMO_PLUMO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define PLUMO_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define PLUMO_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Exports keep default visibility; the version script of each family decides what is exported. */
#define PLUMO_API __attribute__((visibility("default")))

/* Interface version reported by every plug-in built against this header. */
#define PLUMO_VERSION_MAJOR 0
#define PLUMO_VERSION_MINOR 14
#define PLUMO_VERSION_PATCH 1

/* Result codes. */
#define PLUMO_OK 0
#define PLUMO_INIT_FAILED 1 /* init of a reporting plug-in failed; the error callback was told */
#define PLUMO_FAILED 100

/* Level of the informational log line. */
#define PLUMO_LOG_INFO 2

/* Payload timestamp units; any other value means the packet carries no timestamp. */
#define PLUMO_TIMESTAMP_MICROSECONDS 1
#define PLUMO_TIMESTAMP_MILLISECONDS 2

typedef struct plumo_version_t {
  uint32_t major;
  uint32_t minor;
  uint32_t patch;
} plumo_version_t;

/* Every pointer in a packet is borrowed for the one call that carries it. */
typedef struct plumo_packet_t {
  const uint8_t* data; /* may be null when data_size is 0 */
  uint32_t data_size;
  uint32_t pad0; /* written as zero */
  const char* format;
  const char* packet_type;
  int32_t timestamp_unit; /* PLUMO_TIMESTAMP_*; anything else: no timestamp */
  uint32_t pad1;          /* written as zero */
  int64_t timestamp;
  const char* metadata; /* JSON text or null */
  uint64_t reserved;    /* written as zero, never read */
  const char* details;  /* JSON text or null */
} plumo_packet_t;

/* Callbacks return nothing and must not throw; texts they receive live only during the call. */
typedef void (*plumo_schema_callback_t)(void* context, const char* schema);
typedef void (*plumo_version_callback_t)(void* context, plumo_version_t version);
typedef void (*plumo_last_error_callback_t)(void* context, const char* message, int32_t code);
typedef void (*plumo_sink_progress_callback_t)(void* context, const char* name, uint64_t count);
typedef void (*plumo_source_data_callback_t)(void* source, void* context, plumo_packet_t packet);
/* The first argument is null in every call made by the shipped plug-ins. */
typedef void (*plumo_log_callback_t)(void* instance, void* log_context, int32_t level,
                                     const char* message);
typedef void (*plumo_error_callback_t)(void* error_context, const char* message, int32_t code);

typedef struct plumo_plugin_init_parameters_t {
  const char* init_parameters; /* JSON text of the plug-in's keys; null or "" means none */
  void* log_context;
  plumo_log_callback_t log_callback;
  void* error_context;
  plumo_error_callback_t error_callback;
} plumo_plugin_init_parameters_t;

PLUMO_STATIC_ASSERT(sizeof(plumo_version_t) == 12, "plumo_version_t is 12 bytes");
PLUMO_STATIC_ASSERT(offsetof(plumo_version_t, patch) == 8, "plumo_version_t layout");
PLUMO_STATIC_ASSERT(sizeof(plumo_plugin_init_parameters_t) == 40, "init record is 40 bytes");
PLUMO_STATIC_ASSERT(offsetof(plumo_plugin_init_parameters_t, log_context) == 8, "init record");
PLUMO_STATIC_ASSERT(offsetof(plumo_plugin_init_parameters_t, log_callback) == 16, "init record");
PLUMO_STATIC_ASSERT(offsetof(plumo_plugin_init_parameters_t, error_context) == 24, "init record");
PLUMO_STATIC_ASSERT(offsetof(plumo_plugin_init_parameters_t, error_callback) == 32, "init record");
PLUMO_STATIC_ASSERT(sizeof(plumo_packet_t) == 72, "packet record is 72 bytes");
PLUMO_STATIC_ASSERT(offsetof(plumo_packet_t, data_size) == 8, "packet layout");
PLUMO_STATIC_ASSERT(offsetof(plumo_packet_t, format) == 16, "packet layout");
PLUMO_STATIC_ASSERT(offsetof(plumo_packet_t, packet_type) == 24, "packet layout");
PLUMO_STATIC_ASSERT(offsetof(plumo_packet_t, timestamp_unit) == 32, "packet layout");
PLUMO_STATIC_ASSERT(offsetof(plumo_packet_t, timestamp) == 40, "packet layout");
PLUMO_STATIC_ASSERT(offsetof(plumo_packet_t, metadata) == 48, "packet layout");
PLUMO_STATIC_ASSERT(offsetof(plumo_packet_t, reserved) == 56, "packet layout");
PLUMO_STATIC_ASSERT(offsetof(plumo_packet_t, details) == 64, "packet layout");

/* Sink family. Handles are owned by the host from init until release. */
PLUMO_API int32_t plumo_sink_init_parameters(void* context, plumo_schema_callback_t callback);
PLUMO_API int32_t plumo_sink_init(void** handle, plumo_plugin_init_parameters_t parameters);
PLUMO_API int32_t plumo_sink_data(void* handle, void* context,
                                  plumo_sink_progress_callback_t progress, plumo_packet_t packet);
PLUMO_API void plumo_sink_cancel(void* handle);
PLUMO_API int32_t plumo_sink_release(void* handle);
PLUMO_API int32_t plumo_sink_version(void* context, plumo_version_callback_t callback);
PLUMO_API void plumo_sink_get_last_error(void* handle, void* context,
                                         plumo_last_error_callback_t callback);

/* Source family. */
PLUMO_API int32_t plumo_source_init_parameters(void* context, plumo_schema_callback_t callback);
PLUMO_API int32_t plumo_source_init(void** handle, plumo_plugin_init_parameters_t parameters);
PLUMO_API int32_t plumo_source_start(void* handle, void* context,
                                     plumo_source_data_callback_t callback);
PLUMO_API int32_t plumo_source_stop(void* handle);
PLUMO_API int32_t plumo_source_release(void* handle);
PLUMO_API int32_t plumo_source_version(void* context, plumo_version_callback_t callback);
PLUMO_API void plumo_source_get_last_error(void* handle, void* context,
                                           plumo_last_error_callback_t callback);

/* Pointer types of the exports, for hosts that resolve them at run time. */
typedef int32_t (*plumo_schema_export_t)(void*, plumo_schema_callback_t);
typedef int32_t (*plumo_init_export_t)(void**, plumo_plugin_init_parameters_t);
typedef int32_t (*plumo_sink_data_export_t)(void*, void*, plumo_sink_progress_callback_t,
                                            plumo_packet_t);
typedef void (*plumo_sink_cancel_export_t)(void*);
typedef int32_t (*plumo_handle_export_t)(void*); /* release, stop */
typedef int32_t (*plumo_version_export_t)(void*, plumo_version_callback_t);
typedef void (*plumo_last_error_export_t)(void*, void*, plumo_last_error_callback_t);
typedef int32_t (*plumo_source_start_export_t)(void*, void*, plumo_source_data_callback_t);

/* The symbol version every export carries. */
#define PLUMO_SYMBOL_VERSION "PLUMO"

#ifdef __cplusplus
}
#endif

#endif /* PLUMO_PLUMO_H */
