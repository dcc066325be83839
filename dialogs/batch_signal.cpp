/*
 * Queues each batch change callback as a Qt signal, and clears the callback through the shared
 * watch on destruction.
 */
#include "batch_signal.h"

#include "batch.h"

namespace sorvel {

BatchSignal::BatchSignal(JobBatch &batch, QObject *parent)
    : QObject(parent), m_watch(batch.watch())
{
    batch.set_on_change([this] {
        QMetaObject::invokeMethod(this, &BatchSignal::changed, Qt::QueuedConnection);
    });
}

BatchSignal::~BatchSignal()
{
    m_watch->set(nullptr);
}

} // namespace sorvel
