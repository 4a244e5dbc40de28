package app;

import java.util.List;
import java.util.function.Supplier;

public class Widget implements Shape {
  static int counter = make(1);

  public Widget() {}

  public Widget(int size) {
    this();
  }

  static int make(int n) {
    return n;
  }

  public void draw() {
    helper();
  }

  public void draw(int times) {
    for (int i = 0; i < times; i++) draw();
  }

  void helper() {}

  void paint(List<Widget> all) {
    all.forEach(w -> w.draw());
    all.forEach(Widget::draw);
    Supplier<Widget> maker = Widget::new;
    Runnable later = new Runnable() {
      public void run() {
        helper();
      }
    };
    new Widget(3).draw(2);
  }
}
