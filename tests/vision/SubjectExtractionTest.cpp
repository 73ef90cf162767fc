#include "fixtures/FakeSegmenter.h"
#include "Services/SubjectExtractionService.h"

#include <gtest/gtest.h>

TEST(SubjectExtraction, NoInstanceThrowsNoSubjectFound)
{
    SubjectExtractionService service(FakeSegmenter::none());
    QImage still(40, 30, QImage::Format_RGBA8888_Premultiplied);
    still.fill(Qt::red);
    try {
        service.extract(still, ExportMode::merged, false);
        FAIL() << "no error";
    } catch (const AppError &e) {
        EXPECT_EQ(e.kind(), AppError::Kind::noSubjectFound);
    }
}
