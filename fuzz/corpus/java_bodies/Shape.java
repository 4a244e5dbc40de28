package app;

public interface Shape {
  void draw();
}
