import { createElement as h, useState } from "react";
import { createRoot } from "react-dom/client";
import * as Select from "@radix-ui/react-select";
import * as Slider from "@radix-ui/react-slider";
import { record } from "./watch.js";

function Page() {
  const [fruit, setFruit] = useState(undefined);
  const [level, setLevel] = useState([40]);
  const [price, setPrice] = useState([20, 80]);
  return h("div", null,
    h(Select.Root, { value: fruit, onValueChange: (value) => { setFruit(value); record("fruit", value); } },
      h(Select.Trigger, { className: "trigger", "aria-label": "Fruit", "data-control": "fruit" },
        h(Select.Value, { placeholder: "Pick a fruit" })),
      h(Select.Portal, null,
        h(Select.Content, { className: "content" },
          h(Select.Viewport, null,
            ["Apple", "Banana", "Cherry"].map((name) =>
              h(Select.Item, { key: name, value: name.toLowerCase(), className: "item", "data-control": name.toLowerCase() },
                h(Select.ItemText, null, name))))))),
    h(Slider.Root, {
      className: "slider", value: level, min: 0, max: 50, step: 2,
      onValueChange: (value) => { setLevel(value); record("level", value[0]); },
    },
      h(Slider.Track, { className: "track" }, h(Slider.Range, { className: "range" })),
      h(Slider.Thumb, { className: "thumb", "aria-label": "Level" })),
    // Two thumbs: a key that pushes one past the other hands the keys to the other.
    h(Slider.Root, {
      className: "slider", value: price, min: 0, max: 100, step: 1,
      onValueChange: (value) => { setPrice(value); record("price", value); },
    },
      h(Slider.Track, { className: "track" }, h(Slider.Range, { className: "range" })),
      h(Slider.Thumb, { className: "thumb", "aria-label": "Lowest price" }),
      h(Slider.Thumb, { className: "thumb", "aria-label": "Highest price" })));
}

createRoot(document.getElementById("root")).render(h(Page));
