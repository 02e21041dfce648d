// Owning handles of the client library's objects, each destroyed by the library's own function.
#pragma once

#include <nats/nats.h>

#include <memory>

namespace plumo::nats {

template <auto destroy>
struct destroyed_by {
  template <typename T>
  void operator()(T* object) const noexcept {
    destroy(object);
  }
};

template <typename T, auto destroy>
using handle = std::unique_ptr<T, destroyed_by<destroy>>;

using options_handle = handle<natsOptions, natsOptions_Destroy>;
using connection_handle = handle<natsConnection, natsConnection_Destroy>;
using jetstream_handle = handle<jsCtx, jsCtx_Destroy>;
using message_handle = handle<natsMsg, natsMsg_Destroy>;
using stream_info_handle = handle<jsStreamInfo, jsStreamInfo_Destroy>;
using consumer_info_handle = handle<jsConsumerInfo, jsConsumerInfo_Destroy>;
using publish_ack_handle = handle<jsPubAck, jsPubAck_Destroy>;

}  // namespace plumo::nats
