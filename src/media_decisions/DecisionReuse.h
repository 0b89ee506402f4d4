// Whether a decision made once may stand in for the same decision made again.
//
// With protocol "*" the engine decides once per conversion target and then
// decides again for the winner, with the same inputs. The decision already
// made for the winner is taken instead, unless a step of it left state
// behind that a second decision would find (a codec test verdict, a module
// fetched, a hardware decoder tried, indirect media resolved): a second
// decision would then take other paths and log other lines. Those steps mark
// the watches open on their thread.
//
// Threading: a watch belongs to the thread that opened it.
#pragma once

class DecisionReuseWatch {
 public:
  // Opens a watch on the calling thread; watches nest, and a mark reaches
  // every open one.
  DecisionReuseWatch();
  ~DecisionReuseWatch();
  DecisionReuseWatch(const DecisionReuseWatch&) = delete;
  DecisionReuseWatch& operator=(const DecisionReuseWatch&) = delete;

  // False once a step marked it.
  bool reusable() const { return reusable_; }

  // Marks every watch open on the calling thread.
  static void MarkNotReusable();

 private:
  DecisionReuseWatch* outer_;
  bool reusable_ = true;
};
