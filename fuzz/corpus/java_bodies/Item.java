package shop;

public class Item {
    private final String name;
    private final long price;

    public Item(String name, long price) {
        this.name = name;
        this.price = price;
    }

    public long price() {
        return price;
    }

    public String name() {
        return name;
    }
}
