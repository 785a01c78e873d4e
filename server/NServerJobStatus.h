#pragma once
// The progress of a long server job as the server reports it while the job runs.

#include <QString>
#include <QVariant>

struct TNServerJobStatus {
    int globalWorkAmount = 0;
    int globalCompletionStatus = 0;
    QString globalTaskName;
    // The local values are passed on to whoever shows progress; nothing here judges them.
    int localWorkAmount = 0;
    int localCompletionStatus = 0;
    QString localTaskName;

    // A job with both amounts 0 is complete too.
    bool IsComplete() const { return globalCompletionStatus >= globalWorkAmount; }
};

// Fills AStatus (all zero and empty first) from what a transport's GetJobStatus gave: XML text
// whose root has the child "status" (any case) carrying "global_work_amount",
// "global_completion_status", "global_task_name", "local_work_amount",
// "local_completion_status" and "local_task_name"; or a variant array holding those six values
// in that order. A missing "status" raises the XML routines' error, a count that is not a
// number the conversion error.
void LoadJobStatus(const QVariant& AData, TNServerJobStatus& AStatus);
