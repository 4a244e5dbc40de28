interface Shape {
enum Color { RED, GREEN }
    for (int i = 0; i < n; i++) {
    else if (x) {
} else if (ready) {
