#include "tarnwick/transaction/upload_request_handler.h"

#include <grpc/slice.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/support/async_stream.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/config.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "tarnwick/engine/call_failure_status.h"
#include "tarnwick/logging.h"

namespace tarnwick::transaction {

using engine::call_failure_status;
namespace {

// A message in its serialized form. Writing it hands its bytes to gRPC,
// which leaves it empty, instead of copying the byte buffer.
struct SerializedMessage {
  mutable grpc::ByteBuffer bytes;
};

}  // namespace
}  // namespace tarnwick::transaction

template <>
class grpc::SerializationTraits<tarnwick::transaction::SerializedMessage> {
 public:
  static grpc::Status Serialize(const tarnwick::transaction::SerializedMessage& message,
                                grpc::ByteBuffer* buffer, bool* own_buffer) {
    buffer->Swap(&message.bytes);
    *own_buffer = true;
    return grpc::Status::OK;
  }
  // Never received.
  static grpc::Status Deserialize(grpc::ByteBuffer* /*buffer*/,
                                  tarnwick::transaction::SerializedMessage* /*message*/) {
    return grpc::Status(grpc::StatusCode::INTERNAL, "not a message to receive");
  }
};

namespace tarnwick::transaction {

using logging::LoggerOutputStream;
using logging::TARNWICK_LOG_CHANNEL_TRANSACTION;
using logging::TARNWICK_LOG_LEVEL_ERROR;
using logging::TARNWICK_LOG_LEVEL_INFO;
using voskel::entity::v1::FileChunk;
using voskel::entity::v1::FileTransmissionId;
using voskel::entity::v1::FileTransmissionService;
using voskel::entity::v1::FileUploadRequest;
using voskel::entity::v1::FileUploadResponse;

namespace {

// The key of a length-delimited protobuf field.
constexpr std::uint8_t LengthDelimitedKey(int field_number) {
  return static_cast<std::uint8_t>((field_number << 3) | 2);
}
static_assert(FileUploadRequest::kChunkFieldNumber < 16 && FileChunk::kDataFieldNumber < 16,
              "a one-byte field key");

std::size_t VarintSize(std::uint64_t value) {
  std::size_t size = 1;
  for (; value >= 0x80; value >>= 7) {
    ++size;
  }
  return size;
}

std::uint8_t* PutVarint(std::uint64_t value, std::uint8_t* out) {
  for (; value >= 0x80; value >>= 7) {
    *out++ = static_cast<std::uint8_t>(value | 0x80);
  }
  *out++ = static_cast<std::uint8_t>(value);
  return out;
}

// The generated stub's method, for the call on the channel.
const grpc::internal::RpcMethod& FileUploadMethod() {
  static const std::string name =
      std::string("/") + FileTransmissionService::service_full_name() + "/FileUpload";
  static const grpc::internal::RpcMethod method(name.c_str(),
                                                grpc::internal::RpcMethod::CLIENT_STREAMING);
  return method;
}

// Writes the messages in their serialized form, made here: a data message
// is FileUploadRequest{chunk: FileChunk{data}}, which serializes as the
// chunk's key and length, the data's key and length, and the data, exactly
// as Protocol Buffers serializes it. The data stays a reference to its
// block.
class PreSerializedUploadStream final : public UploadStream {
 public:
  PreSerializedUploadStream(grpc::ChannelInterface* channel, grpc::ClientContext* context,
                            FileUploadResponse* response, grpc::CompletionQueue* queue)
      : writer(grpc::internal::ClientAsyncWriterFactory<SerializedMessage>::Create(
            channel, queue, FileUploadMethod(), context, response, false, nullptr)) {}

  void StartCall(void* tag) override { writer->StartCall(tag); }

  void WriteHeader(const FileTransmissionId& id, grpc::WriteOptions options, void* tag) override {
    FileUploadRequest request;
    *request.mutable_chunk()->mutable_file_transmission_id() = id;
    const grpc::Slice serialized(request.SerializeAsString());
    writer->Write(SerializedMessage{grpc::ByteBuffer(&serialized, 1)}, options, tag);
  }

  void WriteData(const grpc::Slice& data_block, std::size_t offset, std::size_t length,
                 grpc::WriteOptions options, void* tag) override {
    // Two keys and two lengths of at most ten bytes each.
    std::uint8_t header[22];
    std::uint8_t* end = header;
    *end++ = LengthDelimitedKey(FileUploadRequest::kChunkFieldNumber);
    end = PutVarint(1 + VarintSize(length) + length, end);
    *end++ = LengthDelimitedKey(FileChunk::kDataFieldNumber);
    end = PutVarint(length, end);
    const grpc::Slice slices[] = {grpc::Slice(header, static_cast<std::size_t>(end - header)),
                                  data_block.sub(offset, offset + length)};
    writer->Write(SerializedMessage{grpc::ByteBuffer(slices, 2)}, options, tag);
  }

  void Finish(grpc::Status* status, void* tag) override { writer->Finish(status, tag); }

 private:
  // Lives in the call's arena; deleting it frees nothing.
  std::unique_ptr<grpc::ClientAsyncWriter<SerializedMessage>> writer;
};

// The stub's typed call; one message reused for the whole stream.
class TypedUploadStream final : public UploadStream {
 public:
  TypedUploadStream(FileTransmissionService::Stub* stub, grpc::ClientContext* context,
                    FileUploadResponse* response, grpc::CompletionQueue* queue)
      : writer(stub->PrepareAsyncFileUpload(context, response, queue)) {}

  void StartCall(void* tag) override { writer->StartCall(tag); }

  void WriteHeader(const FileTransmissionId& id, grpc::WriteOptions options, void* tag) override {
    request.mutable_chunk()->mutable_file_transmission_id()->CopyFrom(id);
    writer->Write(request, options, tag);
  }

  void WriteData(const grpc::Slice& data_block, std::size_t offset, std::size_t length,
                 grpc::WriteOptions options, void* tag) override {
    // The identifier travels in the header only.
    FileChunk* chunk = request.mutable_chunk();
    chunk->clear_file_transmission_id();
    chunk->mutable_data()->assign(reinterpret_cast<const char*>(data_block.begin()) + offset,
                                  length);
    writer->Write(request, options, tag);
  }

  void Finish(grpc::Status* status, void* tag) override { writer->Finish(status, tag); }

 private:
  std::unique_ptr<grpc::ClientAsyncWriter<FileUploadRequest>> writer;
  FileUploadRequest request;
};

}  // namespace

UploadRequestHandler::UploadRequestHandler(HandlerTag tag, FileTransmissionService::Stub* stub,
                                           grpc::ChannelInterface* channel,
                                           grpc::CompletionQueue* completion_queue,
                                           entity::FileDescriptor file_descriptor,
                                           std::uint64_t chunk_size)
    : FileTransmissionHandler("UploadRequestHandler", tag, stub, completion_queue,
                              std::move(file_descriptor)),
      channel(channel),
      response(std::make_unique<FileUploadResponse>()),
      chunk_size(std::max<std::uint64_t>(chunk_size, 1)) {}

UploadRequestHandler::~UploadRequestHandler() {
  // The file is closed on the file calls' thread, after any call still
  // running on it.
  if (opened) {
    postFileCall([file = file_reader] { file->reset(); });
  }
}

void UploadRequestHandler::handleCurrentState() {
  switch (state) {
    case CallState::NewCall:
      handleNewCallState();
      break;
    case CallState::SendingHeader:
      handleSendingHeaderState();
      break;
    case CallState::SendingFile:
      handleSendingFileState();
      break;
    case CallState::ExpectingResponse:
      handleExpectingResponseState();
      break;
    case CallState::CallComplete:
      break;
  }
}

void UploadRequestHandler::handleNewCallState() {
  if (file_transmission_id == nullptr) {
    throw std::invalid_argument("No file transmission id for the upload of " + local_path.native());
  }
  opened = true;
  runFileCall(
      [file = file_reader, path = local_path] { *file = std::make_unique<FileReader>(path); },
      [this] {
        startCall();
        return false;
      });
}

void UploadRequestHandler::startCall() {
  meter.SetTotal((*file_reader)->size());
  if (channel != nullptr) {
    rpc = std::make_unique<PreSerializedUploadStream>(channel, &call_context, response.get(),
                                                      completion_queue);
  } else {
    rpc =
        std::make_unique<TypedUploadStream>(stub, &call_context, response.get(), completion_queue);
  }
  transaction_status = TransactionStatus::EXECUTING();
  state = CallState::SendingHeader;
  rpc->StartCall(tag);
}

void UploadRequestHandler::handleSendingHeaderState() {
  bytes_to_send = (*file_reader)->size();
  grpc::WriteOptions options;
  if (bytes_to_send == 0) {
    // Nothing follows the header of an empty file: close the sending side
    // with it, or a server reading to the end of the stream waits forever.
    state = CallState::ExpectingResponse;
    options.set_last_message();
  } else {
    state = CallState::SendingFile;
    options.set_buffer_hint();
  }
  rpc->WriteHeader(*file_transmission_id, options, tag);
}

void UploadRequestHandler::handleSendingFileState() {
  if (block_offset == block.size()) {
    // A new block of whole messages (the last one may be shorter), so that
    // no message spans two blocks. The previous block lives on in gRPC's
    // references as long as its messages are not written out.
    const std::uint64_t per_block = std::max<std::uint64_t>(kReadBlockSize / chunk_size, 1);
    const auto length = static_cast<std::size_t>(std::min(bytes_to_send, per_block * chunk_size));
    grpc_slice allocated = grpc_slice_malloc_large(length);
    block = grpc::Slice(allocated, grpc::Slice::STEAL_REF);
    block_offset = 0;
    // The call keeps the block's bytes alive while it fills them.
    runFileCall([file = file_reader, kept = block,
                 destination = reinterpret_cast<char*>(GRPC_SLICE_START_PTR(allocated)),
                 length] { (*file)->read(destination, length); },
                [this] {
                  sendData();
                  return false;
                });
    return;
  }
  sendData();
}

void UploadRequestHandler::sendData() {
  const std::uint64_t chunk_length = std::min(bytes_to_send, chunk_size);
  const auto length = static_cast<std::size_t>(chunk_length);
  bytes_to_send -= chunk_length;
  meter.Add(chunk_length);

  grpc::WriteOptions options;
  if (bytes_to_send == 0) {
    state = CallState::ExpectingResponse;
    options.set_last_message();
  } else {
    options.set_buffer_hint();
  }
  rpc->WriteData(block, block_offset, length, options, tag);
  block_offset += length;
}

void UploadRequestHandler::handleExpectingResponseState() { requestFinish(); }

void UploadRequestHandler::handleCallCompleteState() {
  logging::TraceEnterLeaveLogger trace(TARNWICK_LOG_CHANNEL_TRANSACTION,
                                       "UploadRequestHandler::handleCallCompleteState");
  if (!status.ok()) {
    transaction_status = call_failure_status(status);
    const int code = static_cast<int>(status.error_code());
    const std::string& description = transaction_status.GetDescription();
    LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_ERROR)
        << "UploadRequestHandler finished with an error (" << local_path
        << "): Upload aborted with code " << code << " - " << description;
    return;
  }
  const std::uint64_t size = *file_reader ? (*file_reader)->size() : 0;
  meter.Complete();
  LoggerOutputStream(TARNWICK_LOG_CHANNEL_TRANSACTION, TARNWICK_LOG_LEVEL_INFO)
      << "UploadRequestHandler finished successfully (" << local_path << "): upload complete, "
      << size << " bytes sent";
}

}  // namespace tarnwick::transaction
