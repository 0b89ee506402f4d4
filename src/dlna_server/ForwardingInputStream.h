// The base of a link in a response body chain: passes every stream
// operation to the wrapped stream and returns its result unchanged, errors
// included. A link overrides only the operations it watches.
//
// Threading: as any input stream, one thread at a time.
#pragma once

#include <string>
#include <utility>

#include "kit/NPT_InputStream.h"

class ForwardingInputStream : public NPT_InputStream {
 public:
  NPT_Result Load(std::string& buffer, NPT_Size maxRead = 0) override { return wrapped_->Load(buffer, maxRead); }
  NPT_Result Read(void* buffer, NPT_Size bytesToRead, NPT_Size* bytesRead = nullptr) override {
    return wrapped_->Read(buffer, bytesToRead, bytesRead);
  }
  NPT_Result ReadFully(void* buffer, NPT_Size bytesToRead) override { return wrapped_->ReadFully(buffer, bytesToRead); }
  NPT_Result Seek(NPT_Position offset) override { return wrapped_->Seek(offset); }
  NPT_Result Skip(NPT_Size count) override { return wrapped_->Skip(count); }
  NPT_Result Tell(NPT_Position& offset) override { return wrapped_->Tell(offset); }
  NPT_Result GetSize(NPT_LargeSize& size) override { return wrapped_->GetSize(size); }
  NPT_Result GetAvailable(NPT_LargeSize& available) override { return wrapped_->GetAvailable(available); }
  // A link that changes the bytes or watches each read must override this
  // too: the bytes sent here never pass its Read.
  NPT_Result SendTo(int socket, NPT_Size bytesToSend, NPT_Size* bytesSent = nullptr) override {
    return wrapped_->SendTo(socket, bytesToSend, bytesSent);
  }

 protected:
  // REQUIRES: `wrapped` is set.
  explicit ForwardingInputStream(NPT_InputStreamReference wrapped) : wrapped_(std::move(wrapped)) {}

  NPT_InputStream& wrapped() const { return *wrapped_; }

 private:
  const NPT_InputStreamReference wrapped_;
};
