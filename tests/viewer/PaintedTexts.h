#pragma once
// What a painter call wrote where: the texts it drew with their left edge, read from a paint
// device that records instead of drawing, so that a test can tell which text stands in
// which column.

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QTextItem>
#include <functional>
#include <string>
#include <vector>

struct TPaintedText {
  qreal X;
  std::string Text;
};

class TTextRecordingDevice : public QPaintDevice {
 public:
  explicit TTextRecordingDevice(QSize size) : size_(size) {}
  QPaintEngine* paintEngine() const override { return &engine_; }
  const std::vector<TPaintedText>& Texts() const { return engine_.texts; }

 protected:
  int metric(PaintDeviceMetric m) const override {
    switch (m) {
      case PdmWidth:
        return size_.width();
      case PdmHeight:
        return size_.height();
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY:
        return 96;
      case PdmDepth:
        return 32;
      default:
        return 1;
    }
  }

 private:
  struct TEngine : QPaintEngine {
    TEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawTextItem(const QPointF& p, const QTextItem& item) override {
      if (!item.text().isEmpty())
        texts.push_back({p.x() + painter()->transform().dx(), item.text().toStdString()});
    }
    Type type() const override { return User; }
    std::vector<TPaintedText> texts;
  };
  QSize size_;
  mutable TEngine engine_;
};

// The texts that paint drew, in drawing order.
inline std::vector<TPaintedText> PaintedTexts(QSize size,
                                              const std::function<void(QPainter&)>& paint) {
  TTextRecordingDevice device(size);
  {
    QPainter p(&device);
    paint(p);
  }
  return device.Texts();
}

// The first text whose left edge lies in [left, right); empty when none.
inline std::string TextIn(const std::vector<TPaintedText>& texts, qreal left, qreal right) {
  for (const TPaintedText& t : texts)
    if (t.X >= left && t.X < right) return t.Text;
  return {};
}
