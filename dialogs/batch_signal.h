// Turns a job batch's change notification, which comes from a worker
// thread, into the Qt signal changed() delivered on this object's thread.
#pragma once
#include <QObject>
#include <memory>

namespace sorvel {

class JobBatch;
class JobWatch;

class BatchSignal : public QObject {
    Q_OBJECT
public:
    BatchSignal(JobBatch &batch, QObject *parent = nullptr);
    // Stops the notification before the object goes away (the batch may be
    // gone already).
    ~BatchSignal() override;

signals:
    // One of the batch's jobs has finished (queued; several finishes may
    // arrive as several signals).
    void changed();

private:
    std::shared_ptr<JobWatch> m_watch;
};

} // namespace sorvel
