// The operations that received method frames call on the connection, its
// channels and their results, doing nothing: for programs that only
// exercise the wire (the wire benchmark and the frame fuzz target), which
// define the lookups they need themselves.
#include <string>
#include "amqp/channel_impl.h"
#include "amqp/connection_impl.h"
#include "amqp/deferred_confirm.h"
#include "amqp/deferred_recall.h"
#include "amqp/login.h"
#include "amqp/table.h"

namespace AMQP {

namespace {

const Login quietLogin("", "");
const std::string quietVhost = "/";

}

bool ConnectionImpl::send(const Frame &) { return true; }
void ConnectionImpl::setProtocolOk(const Table &, Table &) {}
const Login &ConnectionImpl::login() const { return quietLogin; }
const std::string &ConnectionImpl::vhost() const { return quietVhost; }
void ConnectionImpl::setCapacity(uint16_t, uint32_t) {}
uint16_t ConnectionImpl::setHeartbeat(uint16_t heartbeat) { return heartbeat; }
void ConnectionImpl::setReady() {}
void ConnectionImpl::reportError(const char *) {}
void ConnectionImpl::reportClosed() {}

DeferredRecall *ChannelImpl::recalls() const { return nullptr; }
DeferredConfirm *ChannelImpl::confirm() const { return nullptr; }
void ChannelImpl::reportReady() {}
bool ChannelImpl::reportClosed() { return true; }
void ChannelImpl::reportError(const char *, bool) {}
bool ChannelImpl::reportCancelled(const std::string &) { return true; }
bool ChannelImpl::reportSuccess() { return true; }
bool ChannelImpl::reportSuccess(const std::string &, uint32_t, uint32_t) { return true; }
bool ChannelImpl::reportSuccess(uint32_t) { return true; }
bool ChannelImpl::reportSuccess(const std::string &) { return true; }
bool ChannelImpl::reportSuccess(uint32_t, uint64_t, bool) { return true; }

void DeferredReceiver::initialize(const std::string &, const std::string &) {}
void DeferredRecall::process(BasicReturnFrame &) {}
void DeferredConfirm::process(BasicAckFrame &) {}
void DeferredConfirm::process(BasicNackFrame &) {}

}
