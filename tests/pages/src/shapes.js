// Shapes ordinary pages take that no component library here draws: a gallery's gesture script
// stopping pointerdown in its own capture listener on window, a modal menu that opens on
// pointerdown and toggles on click, a button that pulses for ever and acts only on real clicks,
// and handlers that change their frame's pointer setting.
import { record } from "./watch.js";

// As gesture and drag scripts do, added at load: every pointerdown in the gallery is the
// gallery's, and no other listener of the page sees it.
addEventListener("pointerdown", (event) => {
  if (!event.target.closest?.("#gallery")) return;
  if (event.target.closest("[data-control=favourite]"))
    window.seen.push(event.isTrusted ? ["favourite", "pointerdown"] : ["favourite", "pointerdown", "script"]);
  record("gestures", (window.state.gestures ?? 0) + 1);
  event.stopImmediatePropagation();
}, true);
let favourites = 0;
document.getElementById("favourite").addEventListener("click", () => record("favourites", ++favourites));

// Opened on pointerdown, a modal menu takes the mouse from the page, so the release lands on
// <html>; a click on its trigger toggles it, as a keyboard's Enter does.
const options = document.getElementById("options");
let menu = null;
const setOpen = (open) => {
  if (open === (menu !== null)) return;
  if (open) {
    menu = document.createElement("div");
    menu.className = "menu";
    menu.setAttribute("role", "menu");
    menu.innerHTML = "<div role=menuitem>Rename</div><div role=menuitem>Archive</div>";
    options.after(menu);
    document.body.style.pointerEvents = "none";
  } else {
    menu.remove();
    menu = null;
    document.body.style.pointerEvents = "";
  }
  record("menu", open);
};
options.addEventListener("pointerdown", (event) => {
  if (event.button === 0) setOpen(true);
});
options.addEventListener("click", () => setOpen(menu === null));

// A bot check: only a person's click claims the offer.
let claims = 0;
document.getElementById("claim").addEventListener("click", (event) => {
  if (!event.isTrusted) return;
  record("claims", ++claims);
});

document.getElementById("use-map").addEventListener("click", () => {
  document.getElementById("map").style.pointerEvents = "auto";
  record("map", "on");
});
document.getElementById("lock-chart").addEventListener("click", () => {
  document.getElementById("chart").style.pointerEvents = "none";
  record("chart", "locked");
});
