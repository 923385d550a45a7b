// What the demo's account commands change at the fake service.
export const demoAccount = { passwordChanged: false, ssoLinks: ['google'] as string[], twoStep: false, recoveryCodes: [] as string[] };

export function markPasswordChanged(): void {
  demoAccount.passwordChanged = true;
  demoAccount.ssoLinks = [];
}

export function markTwoStepOn(codes: string[]): void {
  demoAccount.twoStep = true;
  demoAccount.recoveryCodes = codes;
}
