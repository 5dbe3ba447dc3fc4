#pragma once
// Internal to platform/fs: the durability batch's flush (durability_batch.cpp) as the batch's own
// calls (durability_batch_calls.cpp) take it.

#include "platform/fs/durability_internal.h"

#include <QStringList>

#include <functional>

namespace fs::detail {

// Flushes everything written since the last flush, in its order: the appends in place, the
// pending copies' data and names, the files and folders written, then the held contents.
void FlushBatch();
// Arms the timer that flushes a batch whose command waits in the message loop.
void ArmFlushTimer();
// Lets go of the folder the batch holds open for its copies (BatchState::copyFolderFd).
void ReleaseCopyFolder(BatchState& b);
// Told after each flush that named pending copies (see SetHeldCopiesNamedHandler).
std::function<void(const QStringList&)>& HeldCopiesNamedHandler();
// Work between two flushes of a batch (DurabilityBatch::SetSyncInterval), in milliseconds.
extern qint64 gBatchSyncIntervalMs;

}  // namespace fs::detail
