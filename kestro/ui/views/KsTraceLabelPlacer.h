#pragma once

#include <QRect>

#include <cstddef>
#include <unordered_map>
#include <vector>

// Finds places for the distance labels of the trace display, one paint at a
// time, so that no two labels meet or come closer side by side than the gap
// (a label that ends where the next begins would read as one number).
//
// Each label asks for its box above its own mark; when that box is taken,
// the box moves up one line height at a time and takes the first free place,
// and a label finds none once it would leave the top of the widget (a label
// that is free where it starts stays even above the top). Labels placed
// earlier keep their places: the order of Place calls decides.
//
// A label only meets the labels that share its columns of pixels, so the
// placed boxes are kept in bands of columns and a label's free place is
// worked out from the boxes of its bands at once, instead of trying every
// line against every box.
class KsTraceLabelPlacer
{
public:
    // Forgets every placed label; the labels placed next keep aGap pixels
    // (0 or more) between them side by side.
    void Reset(int aGap);
    // The box where the label is drawn (aBox moved up by a number of
    // aLineHeight steps), or an empty rectangle when it has no free place.
    QRect Place(const QRect& aBox, int aLineHeight);
    // Where Place would put aBox, without placing it. A narrower box of the
    // same start finds a place whenever a wider one does, so a label whose
    // narrowest box finds none needs no text to be left out.
    QRect Find(const QRect& aBox, int aLineHeight);

private:
    // The boxes placed, and for each band of sBandWidth columns the indices
    // of the boxes (widened by the gap) that reach into it.
    static constexpr int sBandWidth = 64;
    static int BandOf(int aX);

    int mGap = 0;
    std::vector<QRect> mPlaced;
    std::unordered_map<int, std::vector<size_t>> mBands;
    // Scratch space of Find: the visit that last saw each placed label, the
    // ranges of steps taken and the steps blocked.
    std::vector<unsigned> mSeen;
    unsigned mVisit = 0;
    std::vector<std::pair<long long, long long>> mTaken;
    std::vector<char> mBlocked;
};
