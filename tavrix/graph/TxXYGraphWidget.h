#pragma once

#include "core/TavrixGlobal.h"
#include "graph/TxGraphWidget.h"

#include <QPen>
#include <QPointF>

#include <cstddef>
#include <vector>

// A ready-to-use graph of polylines. Each curve points at caller-owned x and y
// arrays; neither the widget owns the curves nor the curves the arrays. A curve
// caches its pixel positions until the graph layout changes or Invalidate is
// called.
class TAVRIX_EXPORT TxXYGraphWidget : public TxGraphWidget
{
    Q_OBJECT

public:
    class TAVRIX_EXPORT Curve
    {
    public:
        Curve();
        ~Curve();

        // 0xAARRGGBB, taken as an opaque colour.
        void SetColor(unsigned aColor);
        void SetWidth(unsigned aWidth);
        // The values changed while the graph layout did not.
        void Invalidate() { mPointsValid = false; }
        // Called by the widget during its paint pass. Throws
        // std::invalid_argument when mCount does not fit an int.
        void Draw(TxGrafContext& aContext);

        bool PointsValid() const { return mPointsValid; }
        const std::vector<QPointF>& Points() const { return mPoints; }
        const QPen& Pen() const { return mPen; }

        // Set directly by the caller; both arrays hold at least mCount values.
        const float* mXValues = nullptr;
        const float* mYValues = nullptr;
        size_t mCount = 0;

    private:
        bool mPointsValid = false;
        QPen mPen;
        std::vector<QPointF> mPoints;
    };

    explicit TxXYGraphWidget(QWidget* aParent = nullptr);
    ~TxXYGraphWidget() override;

    // Stores the curve in the first free slot and returns its index.
    size_t AddCurve(Curve* aCurve);
    // Frees every slot; the list keeps its length and the curves live on.
    void ClearCurves();

protected:
    void PaintGraph() override;

private:
    bool CheckToolTip(int aX, int aY) override;

    std::vector<Curve*> mCurves;
};
