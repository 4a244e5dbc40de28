package app;

import static app.Widget.make;

import org.missing.Dep;

class User {
  void use(Shape shape) {
    shape.draw();
    make(2);
    Dep.draw();
  }

  void top() {
    use(new Widget());
  }
}
