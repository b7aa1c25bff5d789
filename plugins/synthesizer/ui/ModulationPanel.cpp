/*
 * Edits a KnobModSettings that belongs to the owner and moves a dot along its curve. Handlers that
 * edit write straight into the settings and then call changed(), which repaints and tells the
 * owner. The curve is kept in percent and mapped to pixels through curveArea, which resized() sets
 * and leaves empty while the modulation is off, so hit tests fail then. A drag lives in
 * draggedPoint from mouseDown to mouseUp. A 33 ms timer advances the playhead and repaints just
 * the squares around its old and new place.
 */
#include "ui/ModulationPanel.h"

#include "ui/NeomorphicLookAndFeel.h"
#include "ui/Palette.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
namespace
{
// Ids start at 1 because a ComboBox uses 0 for nothing selected.
constexpr int envelopeItemId = 1;
constexpr int lfoItemId = 2;

// BPM and interval are two views of one tempo: beats per minute and milliseconds per beat.
float tempoConversion (float value) noexcept { return 60000.0f / std::max (value, 1.0f); }

// Keeps a click on c from moving the keyboard focus away from where it is.
void noFocus (juce::Component& c)
{
    c.setWantsKeyboardFocus (false);
    c.setMouseClickGrabsKeyboardFocus (false);
}

float limitPercent (float v) noexcept { return juce::jlimit (0.0f, 100.0f, v); }

// Unlike jlimit, which asserts that low is not above high, this accepts crossed limits and returns
// high. They cross when the curve area is narrower or lower than 14 pixels, or empty.
float limitInside (float v, float low, float high) noexcept { return std::min (std::max (v, low), high); }
} // namespace

ModulationPanel::ModulationPanel (KnobModSettings* settingsToEdit, const juce::String& title)
    : settings (settingsToEdit)
{
    titleLabel.setText (title, juce::dontSendNotification);
    titleLabel.setFont (juce::Font (13.0f, juce::Font::bold));
    titleLabel.setColour (juce::Label::textColourId, juce::Colour (palette::accent));

    enableSwitch.setToggleState (settings->enabled, juce::dontSendNotification);
    repeatSwitch.setToggleState (settings->repeat, juce::dontSendNotification);
    activateSwitch.setToggleState (settings->activateOnNote, juce::dontSendNotification);
    globalSwitch.setToggleState (settings->globalMode, juce::dontSendNotification);
    repeatSwitch.setColour (juce::ToggleButton::textColourId, juce::Colour (palette::secondaryText));

    typeChooser.addItem ("Envelope", envelopeItemId);
    typeChooser.addItem ("LFO", lfoItemId);
    typeChooser.setSelectedId (settings->type != 0 ? lfoItemId : envelopeItemId, juce::dontSendNotification);

    for (auto* button : { &addButton, &deleteButton, &resetButton })
    {
        button->setColour (juce::TextButton::buttonColourId, juce::Colour (palette::surface));
        button->setColour (juce::TextButton::textColourOffId, juce::Colour (palette::secondaryText));
    }

    for (auto [label, text] : { std::pair { &activateLabel, "Activate on note played" }, std::pair { &globalLabel, "Global mode" } })
    {
        label->setText (text, juce::dontSendNotification);
        label->setFont (juce::Font (13.0f, juce::Font::plain));
        label->setColour (juce::Label::textColourId, juce::Colour (palette::secondaryText));
    }

    // Either tempo knob writes both settings and then moves the other knob: 120 BPM stores 500 ms.
    // The interval can go down to 10 ms, which stores 6000 BPM, beyond the BPM knob's 300.
    bpmKnob.setValueAndOnChange (settings->bpm, [this] (float bpm)
    {
        settings->bpm = bpm;
        settings->intervalMs = tempoConversion (bpm);
        intervalKnob.setValue (settings->intervalMs);
        changed();
    });
    weightKnob.setValueAndOnChange (settings->weight, [this] (float weight)
    {
        settings->weight = weight;
        changed();
    });
    intervalKnob.setValueAndOnChange (settings->intervalMs, [this] (float interval)
    {
        settings->intervalMs = interval;
        settings->bpm = tempoConversion (interval);
        bpmKnob.setValue (settings->bpm);
        changed();
    });

    // The toggle has already flipped when onClick runs. The panel lays itself out first, so the
    // owner's layout callback finds curveArea up to date.
    enableSwitch.onClick = [this]
    {
        settings->enabled = enableSwitch.getToggleState();
        resized();   // the curve area and the rows below it come and go with the switch
        changed();
        if (onLayoutChanged)
            onLayoutChanged();
    };
    typeChooser.onChange = [this]
    {
        settings->type = typeChooser.getSelectedId() == envelopeItemId ? KnobModSettings::typeEnvelope : KnobModSettings::typeLfo;
        changed();
    };
    // Arming one mode disarms the other. The next press inside the curve area uses the mode up,
    // even if nothing could be added or deleted; presses elsewhere leave it armed.
    addButton.onClick = [this]
    {
        addMode = ! addMode;
        deleteMode = false;
    };
    deleteButton.onClick = [this]
    {
        deleteMode = ! deleteMode;
        addMode = false;
    };
    // Back to a flat line at 0 percent across the whole cycle, with the two points that drawCurve
    // needs at least.
    resetButton.onClick = [this]
    {
        settings->points[0] = { 0.0f, 0.0f };
        settings->points[1] = { 100.0f, 0.0f };
        settings->pointCount = 2;
        changed();
    };
    repeatSwitch.onClick = [this] { settings->repeat = repeatSwitch.getToggleState(); changed(); };
    activateSwitch.onClick = [this] { settings->activateOnNote = activateSwitch.getToggleState(); changed(); };
    globalSwitch.onClick = [this] { settings->globalMode = globalSwitch.getToggleState(); changed(); };

    for (juce::Component* child : std::initializer_list<juce::Component*> {
             &titleLabel, &enableSwitch, &typeChooser, &addButton, &deleteButton, &resetButton, &repeatSwitch,
             &activateSwitch, &activateLabel, &globalSwitch, &globalLabel, &bpmKnob, &weightKnob, &intervalKnob })
    {
        noFocus (*child);
        addAndMakeVisible (child);
    }
    for (auto* knob : { &bpmKnob, &weightKnob, &intervalKnob })
        noFocus (knob->getSlider());

    startTimeMs = juce::Time::getMillisecondCounterHiRes();
    startTimer (33);
}

ModulationPanel::~ModulationPanel()
{
    stopTimer();
}

// Called after the settings hold the new values, since the owner's callback may read them at once.
void ModulationPanel::changed()
{
    repaint();
    if (onSettingsChanged)
        onSettingsChanged();
}

void ModulationPanel::resized()
{
    const int w = getWidth(), h = getHeight();
    enableSwitch.setBounds (6, 6, 44, 22);
    titleLabel.setBounds (52, 6, 80, 22);
    typeChooser.setBounds (136, 6, w - 142, 22);

    // While off, just the top row is laid out. The other controls keep the bounds they had, and
    // the empty curveArea makes curveAreaContains false for any position.
    if (! settings->enabled)
    {
        curveArea = {};
        return;
    }

    // The curve takes the height left over, at least 40 pixels: for h 396 a is 200, so the curve
    // spans y 32 to 232 and the buttons start at 236.
    const int a = h - 196 > 40 ? h - 196 : 40;
    curveArea = { 6, 32, w - 12, a };

    const int c = a + 36;
    const int d = (w - 16) / 3;
    addButton.setBounds (6, c, d, 22);
    deleteButton.setBounds (d + 8, c, d, 22);
    resetButton.setBounds (2 * d + 10, c, d, 22);
    repeatSwitch.setBounds (6, c + 26, w - 12, 22);

    const int c2 = c + 52;
    activateSwitch.setBounds (6, c2, 50, 22);
    activateLabel.setBounds (58, c2, w - 64, 22);
    globalSwitch.setBounds (6, c2 + 24, 50, 22);
    globalLabel.setBounds (58, c2 + 24, w - 64, 22);

    const int e = (w - 12) / 3;
    bpmKnob.setBounds (6, c2 + 48, e, 88);
    weightKnob.setBounds (6 + e, c2 + 48, e, 88);
    intervalKnob.setBounds (6 + 2 * e, c2 + 48, e, 88);
}

// Percent counts up from the bottom while pixels count down from the top. With an area at 6, 32 of
// 200 by 100, the point 25, 75 lands at x 56 and y 57.
juce::Point<float> ModulationPanel::pointToPixel (float xPercent, float yPercent) const noexcept
{
    const auto a = curveArea.toFloat();
    return { a.getX() + xPercent / 100.0f * a.getWidth(), a.getBottom() - yPercent / 100.0f * a.getHeight() };
}

// The inverse of pointToPixel, limited to 0..100. Both callers test curveAreaContains first, which
// also rules out dividing by a zero width or height.
KnobModPoint ModulationPanel::mouseToPoint (juce::Point<float> position) const noexcept
{
    const auto a = curveArea.toFloat();
    return { limitPercent ((position.x - a.getX()) / a.getWidth() * 100.0f),
             limitPercent ((a.getBottom() - position.y) / a.getHeight() * 100.0f) };
}

bool ModulationPanel::curveAreaContains (juce::Point<float> position) const noexcept
{
    const auto a = curveArea.toFloat();
    return position.x >= a.getX() && position.x < a.getRight() && position.y >= a.getY() && position.y < a.getBottom();
}

int ModulationPanel::findPointAt (juce::Point<float> position) const
{
    int best = -1;
    float bestDistance = 400.0f;   // 20 pixels, squared
    for (int i = 0; i < settings->usedPointCount(); ++i)
    {
        const auto d = pointToPixel (settings->points[i].x, settings->points[i].y) - position;
        const float distance = d.x * d.x + d.y * d.y;
        // Strictly less: 12 across and 16 down is exactly 400 and misses, and an equal distance
        // later in the list doesn't replace an earlier one.
        if (distance < bestDistance)
        {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

// Places the new point before the first one whose x is not smaller, so a list in x order stays in
// order. The caller must have checked that the count is below maxPoints, because the shift writes
// one slot past the used ones. With x at 0, 50 and 100, a point at 30 goes to index 1.
void ModulationPanel::insertPoint (KnobModPoint point)
{
    const int count = settings->usedPointCount();
    int at = 0;
    while (at < count && settings->points[at].x < point.x)
        ++at;
    // From the top down, so that each point is copied before its slot is overwritten.
    for (int i = count; i > at; --i)
        settings->points[i] = settings->points[i - 1];
    settings->points[at] = point;
    settings->pointCount = count + 1;
}

// The index must be a used one. Later points move down a slot; the vacated last slot keeps its old
// value but no longer counts.
void ModulationPanel::removePoint (int index)
{
    const int count = settings->usedPointCount();
    for (int i = index; i < count - 1; ++i)
        settings->points[i] = settings->points[i + 1];
    settings->pointCount = count - 1;
}

void ModulationPanel::mouseDown (const juce::MouseEvent& e)
{
    if (! curveAreaContains (e.position))
        return;

    if (addMode)
    {
        if (settings->usedPointCount() < KnobModSettings::maxPoints)
            insertPoint (mouseToPoint (e.position));
        addMode = false;
        changed();
        return;
    }

    const int found = findPointAt (e.position);

    if (deleteMode)
    {
        // The first and last points anchor the cycle's ends.
        if (found > 0 && found < settings->usedPointCount() - 1)
            removePoint (found);
        deleteMode = false;
        changed();
        return;
    }

    // This is -1 when no point is near, which makes mouseDrag ignore the gesture.
    draggedPoint = found;
}

void ModulationPanel::mouseDrag (const juce::MouseEvent& e)
{
    // The count is read afresh, as the points may have changed since the press. Outside the area
    // the point stays where it last was, and the drag resumes when the mouse returns.
    const int count = settings->usedPointCount();
    if (draggedPoint < 0 || draggedPoint >= count || ! curveAreaContains (e.position))
        return;

    const auto p = mouseToPoint (e.position);
    auto& point = settings->points[draggedPoint];
    // The ends keep their places on the time axis; inner points may pass their neighbours.
    if (draggedPoint != 0 && draggedPoint != count - 1)
        point.x = p.x;
    point.y = p.y;
    changed();
}

void ModulationPanel::mouseUp (const juce::MouseEvent&)
{
    draggedPoint = -1;
}

void ModulationPanel::timerCallback()
{
    const float before = playhead;
    if (settings->enabled && settings->intervalMs > 0.0f)
    {
        // The phase is a lone number and nothing else is read on the strength of it, so a relaxed
        // load is enough.
        if (playheadSource != nullptr)
        {
            playhead = playheadSource->load (std::memory_order_relaxed);
        }
        else
        {
            // Here t counts cycles since construction. With an interval of 500 ms and 1250 ms
            // elapsed it is 2.5: an LFO shows 0.5, while an envelope stays at 1.
            const double t = (juce::Time::getMillisecondCounterHiRes() - startTimeMs) / std::max ((double) settings->intervalMs, 10.0);
            playhead = settings->type != KnobModSettings::typeEnvelope ? (float) (t - std::floor (t)) : (float) std::min (t, 1.0);
        }
    }
    // Only the dot moves: where it was and where it is now are drawn again, and only when it moved.
    if (settings->enabled && playhead != before)
    {
        repaint (playheadBounds (before));
        repaint (playheadBounds (playhead));
    }
}

juce::Rectangle<int> ModulationPanel::playheadBounds (float p) const noexcept
{
    const auto area = curveArea.toFloat();
    auto head = pointToPixel (p * 100.0f, curveValueAt (*settings, p * 100.0f));
    head.x = limitInside (head.x, area.getX() + 7.0f, area.getRight() - 7.0f);
    head.y = limitInside (head.y, area.getY() + 7.0f, area.getBottom() - 7.0f);
    return juce::Rectangle<float> (18.0f, 18.0f).withCentre (head).getSmallestIntegerContainer();
}

float ModulationPanel::curveValueAt (const KnobModSettings& s, float p) noexcept
{
    const int count = s.usedPointCount();
    if (count < 1)
        return 0.0f;
    // Before the first point its value holds, as the last one's does after the end.
    if (s.points[0].x >= p)
        return s.points[0].y;

    for (int i = 0; i + 1 < count; ++i)
    {
        const auto& a = s.points[i];
        const auto& b = s.points[i + 1];
        // The earlier tests failed, so p is past a.x and the fraction is above 0 and at most 1:
        // from 20 at x 0 to 60 at x 50, p 25 gives 40. Points dragged past a neighbour are not
        // sorted again, so the first segment whose end reaches p decides.
        if (p <= b.x)
            return b.x > a.x ? a.y + (b.y - a.y) * (p - a.x) / (b.x - a.x) : a.y;
    }
    return s.points[count - 1].y;
}

// With bipolar set, a y of 20 reads -30.0%. The index is limited to the array, not to the used
// points.
juce::String ModulationPanel::pointReadout (int index) const
{
    const auto& p = settings->points[juce::jlimit (0, KnobModSettings::maxPoints - 1, index)];
    return "x:" + juce::String (p.x, 1) + "% y:" + juce::String (bipolar ? p.y - 50.0f : p.y, 1) + "%";
}

void ModulationPanel::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    drawInsetPanel (g, { 1.0f, 1.0f, std::max (w - 2.0f, 0.0f), std::max (h - 2.0f, 0.0f) }, 8.0f);

    g.setColour (juce::Colour (palette::accent).withAlpha ((juce::uint8) 128));
    g.fillRect (2, 0, 3, getHeight());

    if (! settings->enabled)
        return;

    drawInsetPanel (g, curveArea.toFloat(), 8.0f);
    drawGrid (g);
    drawCurve (g);

    if (draggedPoint >= 0 && draggedPoint < settings->usedPointCount())
    {
        g.setColour (juce::Colour (palette::mutedText));
        g.setFont (juce::Font (9.0f, juce::Font::plain));
        g.drawText (pointReadout (draggedPoint), curveArea.getX() + 2, curveArea.getBottom() - 11,
                    std::max (curveArea.getWidth() - 4, 0), 10, juce::Justification::centredRight, true);
    }
}

void ModulationPanel::drawGrid (juce::Graphics& g) const
{
    const int ax = curveArea.getX(), ay = curveArea.getY(), aw = curveArea.getWidth(), ah = curveArea.getHeight();

    g.setColour (juce::Colour (palette::outline).withAlpha ((juce::uint8) 153));
    for (int k = 1; k <= 3; ++k)
    {
        g.fillRect ((int) ((float) ax + (float) aw * 0.25f * (float) k), ay, 1, ah);
        g.fillRect (ax, (int) ((float) ay + (float) ah * 0.25f * (float) k), aw, 1);
    }

    const float zeroY = bipolar ? (float) ay + (float) ah * 0.5f : (float) (ay + ah);
    g.setColour (juce::Colour (palette::accent).withAlpha ((juce::uint8) 89));
    // Dashes of 4 pixels with gaps of 3, the last one cut at the right edge.
    for (int x = ax; x < ax + aw; x += 7)
        g.fillRect (x, (int) zeroY, std::min (4, ax + aw - x), 1);

    g.setColour (juce::Colour (palette::mutedText));
    g.setFont (juce::Font (10.0f, juce::Font::plain));
    const auto label = [&] (const char* text, int y) { g.drawText (text, ax + 2, y, 20, 12, juce::Justification::centredLeft, false); };
    if (bipolar)
    {
        label ("+", ay + 1);
        label ("0", (int) zeroY - 6);
        label ("-", ay + ah - 13);
    }
    else
    {
        label ("1", ay + 1);
        label ("0", ay + ah - 13);
    }
}

void ModulationPanel::drawCurve (juce::Graphics& g) const
{
    const int count = settings->usedPointCount();
    if (count < 2)
        return;

    const auto area = curveArea.toFloat();
    juce::Path curve;
    curve.startNewSubPath (pointToPixel (settings->points[0].x, settings->points[0].y));
    for (int i = 1; i < count; ++i)
        curve.lineTo (pointToPixel (settings->points[i].x, settings->points[i].y));
    // Holds the last value to the right edge, matching curveValueAt, when the last point lies
    // before 100 percent.
    curve.lineTo (area.getRight(), pointToPixel (0.0f, settings->points[count - 1].y).y);
    g.setColour (juce::Colour (palette::accent));
    g.strokePath (curve, { 2.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded });

    for (int i = 0; i < count; ++i)
    {
        const auto centre = pointToPixel (settings->points[i].x, settings->points[i].y);
        const auto dot = juce::Rectangle<float> (14.0f, 14.0f).withCentre (centre);
        g.setColour (juce::Colour (palette::white));
        g.fillEllipse (dot);
        g.setColour (juce::Colour (palette::accent));
        g.drawEllipse (dot, 1.5f);
        if (i == draggedPoint)
        {
            g.setColour (juce::Colour (palette::accentDeep));
            g.drawEllipse (juce::Rectangle<float> (16.0f, 16.0f).withCentre (centre), 2.0f);
        }
    }

    const float p = playhead * 100.0f;
    auto head = pointToPixel (p, curveValueAt (*settings, p));
    head.x = limitInside (head.x, area.getX() + 7.0f, area.getRight() - 7.0f);
    head.y = limitInside (head.y, area.getY() + 7.0f, area.getBottom() - 7.0f);
    const auto dot = juce::Rectangle<float> (14.0f, 14.0f).withCentre (head);
    g.setColour (juce::Colour (palette::accent));
    g.fillEllipse (dot);
    g.setColour (juce::Colour (palette::white).withAlpha ((juce::uint8) 217));
    g.drawEllipse (dot, 1.5f);
}
} // namespace lumivarex
