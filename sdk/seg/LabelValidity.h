#pragma once

namespace Ombrelix::Seg {

/// Whether a label map fits the image it annotates, and if not, the first reason why.
enum class LabelValidity : int
{
    Valid = 0,
    InvalidModality = 1,
    NotUnsignedChar = 2,
    NotSingleChannel = 3,
    ImageSizeMismatch = 4,
    FrameCountMismatch = 5,
    WrongSpacing = 6,
};

}    // namespace Ombrelix::Seg
