éclass A class B
class　X
　void f() {
void make(class Foo) {
xyclass Z