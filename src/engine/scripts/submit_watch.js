function (name) {
  // What the page's own submit watch says of the submit the engine's press made: "idle" when its
  // task has ended leaving the page nothing to run later, "open" while that task goes on, and
  // "busy" otherwise (something was scheduled, or the watch did not see the submit).
  const asked = (what) => !document.dispatchEvent(new Event(name + "-" + what, { cancelable: true }));
  return asked("idle") ? "idle" : asked("open") ? "open" : "busy";
}
