#include "Platform/Media/FfmpegFrameGenerator.h"

#include "Models/Models.h"

class FrameDecoder {};

FfmpegFrameGenerator::FfmpegFrameGenerator(QString path) : m_path(std::move(path))
{
}
FfmpegFrameGenerator::~FfmpegFrameGenerator() = default;

QImage FfmpegFrameGenerator::imageAt(const MediaTime &)
{
    throw AppError::frameExtractionFailed(QStringLiteral("inconnu"));
}
