/*
 * Forwards the batch's change callback as a queued Qt signal, and removes the callback on
 * destruction because it captures this object.
 */
#include "batch_signal.h"

#include "batch.h"

namespace sorvel {

BatchSignal::BatchSignal(JobBatch &batch, QObject *parent) : QObject(parent), m_batch(batch)
{
    m_batch.set_on_change([this] {
        QMetaObject::invokeMethod(this, &BatchSignal::changed, Qt::QueuedConnection);
    });
}

BatchSignal::~BatchSignal()
{
    m_batch.set_on_change(nullptr);
}

} // namespace sorvel
