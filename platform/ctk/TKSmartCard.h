#pragma once
// A smart card object attached to no reader: the token keeps one so that its code reads as a
// smart-card token; only the "sensitive" mark is kept.
#include <atomic>

class TKSmartCard {
 public:
  bool sensitive() const { return sensitive_.load(); }
  void setSensitive(bool value) { sensitive_.store(value); }

 private:
  std::atomic<bool> sensitive_{false};
};
