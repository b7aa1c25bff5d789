#include "ui/ShadowImages.h"

#include <cmath>

namespace lumivarex
{
void ShadowImages::draw (juce::Graphics& g, int kind, juce::Rectangle<int> area, const std::function<void (juce::Graphics&)>& paintAt)
{
    if (area.isEmpty())
        return;

    // At the pixels the screen has, so that a scaled display sees no blur of its own.
    const float scale = std::max (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const auto key = std::make_tuple (kind, area.getWidth(), area.getHeight(), (int) std::lround (scale * 100.0f));
    auto found = images.find (key);
    if (found == images.end())
    {
        // Sizes come and go as boxes are laid out: a bounded set keeps the newest ones.
        if (images.size() >= maxImages)
            images.clear();
        juce::Image image (juce::Image::ARGB, (int) std::ceil ((float) area.getWidth() * scale),
                           (int) std::ceil ((float) area.getHeight() * scale), true);
        {
            juce::Graphics into (image);
            into.addTransform (juce::AffineTransform::scale (scale));
            paintAt (into);
        }
        found = images.emplace (key, image).first;
    }

    const auto& image = found->second;
    g.drawImage (image, area.getX(), area.getY(), area.getWidth(), area.getHeight(), 0, 0, image.getWidth(), image.getHeight());
}
} // namespace lumivarex
