// The UDP socket as the endpoint's transport.
#include "net/udp_transport.h"

#include "net/endpoint.h"
#include "net/udp_socket.h"

namespace linkprobe::net {
TransportOpening UdpTransport::Open(const EndpointConfig& config) {
  TransportOpening opening;
  const int32_t socket = CreateUdpSocket();
  if (socket < 0) return opening;
  opening.handle = socket;
  opening.status = OpenStatus::kOpen;
  const Ipv4Address bind_addr = ParseIpv4(config.bind_address).value_or(Ipv4Address{});
  // Every device answers a discovery broadcast at once: on a large segment thousands of
  // replies arrive back to back, far more than the default buffer holds while the receiver
  // thread hands them over. Those the kernel drops anyway are heard in the next round.
  SetReceiveBuffer(socket, RECEIVE_BUFFER_ASKED);
  opening.receive_buffer_granted = ReceiveBufferSize(socket);
  if (!config.interface.empty() && BindToInterface(socket, config.interface) != 0) {
    opening.status = OpenStatus::kInterfaceFailed;
  }
  if (BindUdpSocket(socket, bind_addr, config.local_port) != 0 &&
      opening.status == OpenStatus::kOpen) {
    opening.status = OpenStatus::kBindFailed;
  }
  SetBroadcast(socket);
  opening.local_port = BoundPort(socket);
  return opening;
}

int64_t UdpTransport::Send(int32_t handle, const uint8_t* data, std::size_t size,
                           const Ipv4Address& address, uint16_t port) {
  return SendDatagram(handle, data, size, address, port);
}

int64_t UdpTransport::Receive(int32_t handle, uint8_t* buffer, std::size_t capacity,
                              SourceAddress* from, int timeout_ms) {
  const int ready = WaitReadable(handle, timeout_ms);
  if (ready != 1) return ready;
  return ReceiveDatagram(handle, buffer, capacity, from);
}

void UdpTransport::Close(int32_t handle) {
  CloseUdpSocket(handle);
}

}  // namespace linkprobe::net
