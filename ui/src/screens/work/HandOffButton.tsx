/** Work's header action; the hand-off dialog arrives with the Running screen. */
export default function HandOffButton() {
  return null;
}
