#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <tuple>

namespace lumivarex
{
// Pictures of a size that never change once drawn (a card's or a knob's blurred shadows and face),
// drawn once into an image at the screen's pixel scale and then only copied: blurring a shadow is
// by far the dearest part of painting the editor, and a host's message thread pays for every
// paint. An image is drawn again only for a size (or scale) not seen before. Message thread.
class ShadowImages
{
public:
    // Draws into `g` at `area`'s position what `paintAt` paints into a box of `area`'s size, taken
    // from the image of (`kind`, size, scale), which is made the first time by `paintAt`.
    void draw (juce::Graphics& g, int kind, juce::Rectangle<int> area, const std::function<void (juce::Graphics&)>& paintAt);

    int numImages() const noexcept { return (int) images.size(); }

private:
    static constexpr size_t maxImages = 96;
    std::map<std::tuple<int, int, int, int>, juce::Image> images;
};
} // namespace lumivarex
