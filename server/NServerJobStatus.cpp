/*
 * Reads a job's progress into TNServerJobStatus from either of two forms: an XML text whose
 * "status" child carries six attributes, or a list holding the same six values in the same order.
 * FillStatus maps both forms through one index reader.
 */
#include "server/NServerJobStatus.h"

#include "common/XMLPr.h"
#include "platform/Variant.h"

#include <array>

namespace {

// The order is the contract: index i here feeds the same field in FillStatus as list item i.
const std::array<QString, 6> StatusAttributes {
    QStringLiteral("global_work_amount"),   QStringLiteral("global_completion_status"),
    QStringLiteral("global_task_name"),     QStringLiteral("local_work_amount"),
    QStringLiteral("local_completion_status"), QStringLiteral("local_task_name"),
};

// The six values in attribute order; a reader gives the value at an index.
template <typename TReader>
void FillStatus(TReader AValue, TNServerJobStatus& AStatus)
{
    AStatus.globalWorkAmount = Variant::AsInteger(AValue(0));
    AStatus.globalCompletionStatus = Variant::AsInteger(AValue(1));
    AStatus.globalTaskName = Variant::ToStr(AValue(2));
    AStatus.localWorkAmount = Variant::AsInteger(AValue(3));
    AStatus.localCompletionStatus = Variant::AsInteger(AValue(4));
    AStatus.localTaskName = Variant::ToStr(AValue(5));
}

} // namespace

void LoadJobStatus(const QVariant& AData, TNServerJobStatus& AStatus)
{
    // Resets the status first, so an XML error raised below leaves every field at its default.
    AStatus = TNServerJobStatus();
    // Only a variant that holds exactly a QString is read as XML; every other variant goes through
    // toList.
    if (AData.metaType().id() == QMetaType::QString) {
        const IXMLNode status = XMLPr::GetChild(XMLPr::LoadRoot(AData.toString()), QStringLiteral("status"));
        FillStatus([&](int AIndex) { return XMLPr::GetAttr(status, StatusAttributes[AIndex]); }, AStatus);
        return;
    }
    const QVariantList values = AData.toList();
    // Indices past the end of a short list read as a null QVariant.
    FillStatus([&](int AIndex) { return AIndex < values.size() ? values[AIndex] : QVariant(); }, AStatus);
}
